#pragma once
// get_prayer_times and detect_location.
#include <string>

#include "core/command_table.hpp"
#include "core/http_client.hpp"

namespace peloryx::reminders {

// The IP-geolocation service; its root answers the caller's city,
// coordinates and time zone as JSON.
inline constexpr const char* kGeolocationServiceUrl = "https://ipwho.is/";

Json get_prayer_times_command(const core::CommandCall& call);

// Asks the service at `base_url` (its root path) through `client`, giving
// up at `due` at the latest. Throws CommandError with the user-visible
// message.
Json detect_location_with(const core::HttpClient& client, const std::string& base_url,
                          core::HttpClient::Due due = core::HttpClient::Due::max());

// The shared client and the compiled-in service, due when the call is.
Json detect_location_command(const core::CommandCall& call);
// A lookup that got no worker within the request's own limit of the call
// fails as a failed request does.
core::Unserved detect_location_unserved();

// Offset in hours for a zone name without a numeric offset.
double offset_for_zone_name(const std::string& zone);

}  // namespace peloryx::reminders
