#pragma once
// The projects area's registration with the frame.
namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::projects {
void registerModule(frame::AreaRegistry &registry);
}
