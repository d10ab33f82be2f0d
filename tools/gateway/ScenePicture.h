// The simulated cameras' snapshot: a drawing of the scene's current view (people where their
// face boxes are) as a JPEG, so live views and fever snapshots of --sim show who is in view.
#pragma once

#include <string>

namespace camsim {
class SceneGenerator;
}

namespace gateway {

// A 960 x 540 JPEG of scene at its current time; empty when the encoder fails.
std::string ScenePicture(const camsim::SceneGenerator& scene);

}  // namespace gateway
