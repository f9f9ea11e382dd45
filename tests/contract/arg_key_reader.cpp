// A command body's read of add_todo's title, compiled (never linked) by
// check_arg_keys.cmake three ways: spelt as the contract has it, which
// compiles; misspelt, and as a raw string, neither of which may compile.
#include "contract/command_args.hpp"

namespace peloryx {

Json read_title(const core::CommandCall& call) {
#if defined(ARG_KEY_MISSPELT)
  return call.args.get(core::arg::add_todo::kTitel).value_or("");
#elif defined(ARG_KEY_RAW_STRING)
  return call.args.get("title").value_or("");
#else
  return call.args.get(core::arg::add_todo::kTitle).value_or("");
#endif
}

}  // namespace peloryx
