#pragma once
// The time area's registration with the frame.
namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::time {
void registerModule(frame::AreaRegistry &registry);
}
