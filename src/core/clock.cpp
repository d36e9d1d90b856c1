/*
 * Keeps the single real-time clock that the whole process shares.
 */
#include "core/clock.hpp"

namespace pathlyra {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace pathlyra
