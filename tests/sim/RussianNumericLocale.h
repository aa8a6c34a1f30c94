#pragma once
// The C library's numeric locale of a Russian desktop (a decimal comma) for the life of the
// object, as the program has it once Qt has taken the locale from the environment; the earlier
// locale comes back when the object goes. scripts/setup.sh generates ru_RU.UTF-8; a test on a
// machine without it skips with that said (see SKIP_WITHOUT_RUSSIAN_LOCALE).

#include <clocale>
#include <string>

namespace sim {

class RussianNumericLocale {
public:
    RussianNumericLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        set_ = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
    }
    ~RussianNumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    RussianNumericLocale(const RussianNumericLocale&) = delete;
    RussianNumericLocale& operator=(const RussianNumericLocale&) = delete;

    // Whether the locale is there and in force.
    bool Set() const { return set_; }

private:
    std::string saved_;
    bool set_ = false;
};

}  // namespace sim

#define SKIP_WITHOUT_RUSSIAN_LOCALE(locale) \
    if (!(locale).Set())                    \
    GTEST_SKIP() << "the locale ru_RU.UTF-8 is not installed (scripts/setup.sh makes it)"
