// One ICC profile as the host's colour management lists it; also the conversion context's
// record of the chosen output-intent profile, whose family is the run's output colour model.
#pragma once

#include <cstdint>
#include <string>

// Colour families of a profile record.
enum ProfileFamily : std::int32_t {
    kFamilyGray = 0,
    kFamilyRGB = 1,
    kFamilyCMYK = 2,
    kFamilyNone = 3, // no profile (the empty record)
};

struct ProfileRecord {
    std::u16string name;       // the profile's name as the host reports it
    std::u16string secondName; // a second copy of the name
    std::int32_t index = -1;   // the profile's index in the host's colour management
    std::int32_t family = kFamilyNone;
};
