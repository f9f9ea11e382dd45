#include "core/http_client.hpp"
#include "sharing/server.hpp"
