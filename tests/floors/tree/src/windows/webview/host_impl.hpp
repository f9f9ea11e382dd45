#include "shell/shell.hpp"
#include <app/windows/window_program.hpp>
