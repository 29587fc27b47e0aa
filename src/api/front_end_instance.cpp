#include "api/front_end_instance.h"

namespace qlq {

FrontEnd& TheFrontEnd() {
    static FrontEnd* const frontEnd = new FrontEnd();
    return *frontEnd;
}

}  // namespace qlq
