// Where updates come from and whom to believe: the values a program is
// built with. Kept free of everything else so that the one file defining
// them (fixed/fixed.cpp) builds in a moment.
#pragma once

#include <string>
#include <vector>

namespace velkin::update {

// A request that stays silent this long has failed.
inline constexpr int TIMEOUT = 20;
// A signature failure is most often a publication caught half-way.
inline constexpr double RETRY_PAUSE = 2.0;

// The program has exactly one feed, fixed when it is built (built_in());
// tests make their own.
struct Feed {
    std::string url;                 // the manifest address or its folder
    std::vector<std::string> keys;   // base64 raw Ed25519 public keys
    std::string ca;                  // a PEM file trusted besides the system's; "" for none
    int timeout = TIMEOUT;           // seconds of silence before a request fails
    double retry_pause = RETRY_PAUSE;
};

// The values this program was built with. Nothing at run time changes them.
Feed built_in();
// The product's web site, named when the writer must download by hand.
std::string manual_url();
// The maker's support address, shown by the editor.
std::string support_mail();

}  // namespace velkin::update
