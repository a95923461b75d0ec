#include "vistel/host/ipc.h"

namespace vistel {

IPC::IPC(std::istream& in, std::ostream& out)
    : in_(in), out_(out), done_(donePromise_.get_future()) {}

}  // namespace vistel
