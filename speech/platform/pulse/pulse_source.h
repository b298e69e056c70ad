// Which audio source the user chose for recording, as PulseAudio clients read that choice:
// the environment, then the client configuration files. Any thread; reads files only.
#pragma once

#include <string>
#include <string_view>

namespace speech::platform {

// The source named by PULSE_SOURCE, else by "default-source" in the client configuration
// (PULSE_CLIENTCONFIG, else the user's pulse/client.conf, else /etc/pulse/client.conf, each
// followed by the .conf files of its client.conf.d folder); empty when the user chose none,
// so that the server's default source applies.
std::string chosenSource();

// The value of the last "default-source" in one configuration text; empty when none.
std::string defaultSourceSetting(std::string_view configText);

}  // namespace speech::platform
