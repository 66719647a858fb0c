#pragma once
// The documents area's registration with the frame: the trash screen's route, page and
// start-page button, and the start-up step that builds the trash store.
namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::documents {

void registerModule(frame::AreaRegistry &registry);

} // namespace tarnel::documents
