#pragma once

#include "base/error.h"

namespace updater {

// Fails with "探活端口 N 已被其他程序占用 / Health port N is already in use" when something
// listens on the port for 127.0.0.1: a release started now could not be the one answering there.
base::Result<void> requireFreeHealthPort(int port);

// Whether an answer on the port can only have come from the process or one it started:
// something listens there, and every listener is held only by that process or its descendants
// (a listener whose owner the system does not name is taken as theirs: the port was free before
// the start).
bool healthPortServedBy(int port, int pid);

}  // namespace updater
