// What the bridge's store keeps of a device between operations (the state
// loaded last, the open lock file), dropped when the device opens or closes.
#pragma once

namespace bridge {

void ForgetStore(unsigned device);

}  // namespace bridge
