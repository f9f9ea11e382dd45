#include "core/app.hpp"

int main() { peloryx::core::run_app(); }
