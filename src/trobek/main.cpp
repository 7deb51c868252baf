// The entry point where a C library starts the process: Linux and Windows.

#include "platform/platform.hpp"
#include "trobek/driver.hpp"

#include <cstddef>
#include <span>

int main(int argc, char* argv[])
{
    return trobek::run(trobek::platform::arguments({argv, static_cast<std::size_t>(argc)}));
}
