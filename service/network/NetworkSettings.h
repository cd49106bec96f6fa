// What is stored of the network: where this computer speaks, whom it lets in, the secret. And the key file.
// Both are lines of text. Pure functions; any thread.
//
//   vexil3 network 1
//   speak eth0,wlan0
//   allow any
//   rtp on                                     (absent: off)
//   secret 64 hexadecimal digits               (of the stretched secret)
//   pin 64 digits SECONDS-SINCE-1970 NAME      (the key; the rest of the line is the name)
//   block 64 digits SECONDS-SINCE-1970 NAME
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/network/AccessRules.h"
#include "service/network/InterfaceChoice.h"
#include "service/network/LinkSealing.h"

namespace vexil {

struct NetworkSettings {
    InterfaceChoice speaks;  // off at first: nothing is sent before somebody asks for it
    AccessList access;
    bool rtp = false;  // it also speaks RTP-MIDI, where access allows that
    std::optional<StretchedSecret> secret;
    bool operator==(const NetworkSettings&) const = default;
};

// Whether it may speak RTP-MIDI, in which nobody proves who he is: neither while a secret is set nor while
// only some are let in.
inline bool MaySpeakRtp(const NetworkSettings& settings) {
    return !settings.secret && settings.access.allowed == Allowed::Any;
}

std::string WriteNetworkSettings(const NetworkSettings& settings);
// Null when any line is malformed, "speak" or "allow" is absent or there twice, or there are too many keys.
std::optional<NetworkSettings> ReadNetworkSettings(std::string_view text);

// The key of this computer as text, and the machine id that it was made for:
//
//   vexil3 key 1
//   machine 0123456789abcdef0123456789abcdef   (nothing behind "machine " where the computer has no id)
//   -----BEGIN PRIVATE KEY-----
//   ...
struct KeyFile {
    std::string machine;
    std::string pem;
};
std::string WriteKeyFile(const KeyFile& file);
// Null when the first two lines are malformed; the key itself is not looked into.
std::optional<KeyFile> ReadKeyFile(std::string_view text);

// "any", "known", "secret", as they are stored and typed.
const char* AllowedText(Allowed allowed);
std::optional<Allowed> ReadAllowed(std::string_view text);

}  // namespace vexil
