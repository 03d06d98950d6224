#include "QuandrilCore/Platform/Basics/Token.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include <unistd.h>

namespace Quandril::Platform {

Token Token::random()
{
    struct Engine {
        pid_t process = -1;
        std::mt19937_64 bits;
    };
    thread_local Engine engine;
    // Seeded anew in a forked child too: it would otherwise draw the very tokens its parent draws
    // next, and a run it began would share its key with the parent's next one.
    if (engine.process != ::getpid()) {
        std::random_device device;
        const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&engine));
        std::seed_seq seed {
            device(), device(), device(), device(), static_cast<unsigned>(place), static_cast<unsigned>(place >> 32)
        };
        engine.bits.seed(seed);
        engine.process = ::getpid();
    }
    Token token;
    token.bits[0] = engine.bits();
    token.bits[1] = engine.bits();
    return token;
}

std::string Token::text() const
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08llx-%04llx-%04llx-%04llx-%012llx",
                  static_cast<unsigned long long>(bits[0] >> 32),
                  static_cast<unsigned long long>((bits[0] >> 16) & 0xffff),
                  static_cast<unsigned long long>(bits[0] & 0xffff), static_cast<unsigned long long>(bits[1] >> 48),
                  static_cast<unsigned long long>(bits[1] & 0xffffffffffffULL));
    return buffer;
}

} // namespace Quandril::Platform
