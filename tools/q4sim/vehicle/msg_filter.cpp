/*
 * Compares the leading bytes of a message under a mask; an empty mask matches any data, and
 * pattern must be at least as long as mask.
 */
#include "q4sim/vehicle/msg_filter.h"

namespace qlq::sim {

bool MsgFilter::Matches(const uint8_t* data, size_t size) const {
    if (size < mask.size())
        return false;
    for (size_t i = 0; i < mask.size(); ++i)
        if ((data[i] & mask[i]) != (pattern[i] & mask[i]))
            return false;
    return true;
}

}  // namespace qlq::sim
