#include "../../core/core.hpp"
#include "../../app/app.hpp"
