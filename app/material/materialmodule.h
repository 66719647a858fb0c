#pragma once
// The material area's registration with the frame.
namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::material {
void registerModule(frame::AreaRegistry &registry);
}
