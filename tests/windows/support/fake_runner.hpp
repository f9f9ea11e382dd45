#pragma once
// A process runner that records what it is asked to run and answers from a
// script, for the paths where wine's tools differ from Windows'.
#include <functional>
#include <string>
#include <vector>

#include "util/process_runner.hpp"

namespace peloryx::windows::test {

class FakeRunner final : public util::ProcessRunner {
 public:
  using Answer = std::function<util::ProcessResult(const std::vector<std::string>&)>;
  explicit FakeRunner(Answer answer) : m_answer(std::move(answer)) {}
  util::ProcessResult run(const std::vector<std::string>& argv,
                          const util::ProcessOptions&) override {
    calls.push_back(argv);
    return m_answer(argv);
  }
  std::vector<std::vector<std::string>> calls;

 private:
  Answer m_answer;
};

inline util::ProcessResult exited(int code, std::string out = {}, std::string err = {}) {
  util::ProcessResult r;
  r.outcome = util::ProcessResult::Outcome::Exited;
  r.exit_status = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

inline util::ProcessResult failed_to_start(std::string text) {
  util::ProcessResult r;
  r.outcome = util::ProcessResult::Outcome::FailedToStart;
  r.err = std::move(text);
  return r;
}

}  // namespace peloryx::windows::test
