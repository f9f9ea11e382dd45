#pragma once
// An owning handle for a resource that is a plain value (a descriptor, a
// source id): freed exactly once, when it is reset or goes.
#include <unistd.h>

#include <type_traits>
#include <utility>

namespace peloryx::util {

// A handle that is a plain value (a source id, a descriptor): Traits gives
// the value that holds nothing (kNone) and how to free one (free).
template <typename Traits>
class UniqueHandle {
 public:
  using Value = std::remove_const_t<decltype(Traits::kNone)>;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : m_value(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : m_value(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  void reset(Value value = Traits::kNone) {
    if (m_value != Traits::kNone) Traits::free(m_value);
    m_value = value;
  }
  Value release() { return std::exchange(m_value, Traits::kNone); }
  Value get() const { return m_value; }
  explicit operator bool() const { return m_value != Traits::kNone; }

 private:
  Value m_value = Traits::kNone;
};

struct FdTraits {
  static constexpr int kNone = -1;
  static void free(int fd) { ::close(fd); }
};
// A file descriptor, closed when reset or gone.
using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace peloryx::util
