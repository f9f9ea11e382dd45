#include "util/util.hpp"
