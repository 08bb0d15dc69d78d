// The value a coordinate written with seven significant digits must read back as, found through
// the C++ streams (and so printf's rounding), not through the code under test.
#pragma once

#include <iomanip>
#include <locale>
#include <sstream>

inline double SevenDigitsOf(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::scientific << std::setprecision(6) << double(value);
    std::istringstream in(out.str());
    in.imbue(std::locale::classic());
    double rounded = 0;
    in >> rounded;
    return rounded;
}
