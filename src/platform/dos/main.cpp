// trobek's entry point on DOS, called by the start-up code.

#include "driver.hpp"
#include "start.hpp"

int dos_main(std::span<char*> args) noexcept
{
    return trobek::run(args);
}
