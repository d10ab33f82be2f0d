// The built-in camera with people walking through its view: the face, thermal and mask streams
// driven by one scene, and its CGI settings when port 80 may be bound. Shared by the demo and by
// the push command's --sim.
#pragma once

#include <memory>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"

namespace cli {

struct PushOptions;

struct SceneCamera {
    camsim::CameraSim sim;
    camsim::CgiService cgi;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    camsim::SceneConfig config;
    std::shared_ptr<camsim::SceneGenerator> scene;
    bool withCgi = false;
};

// Starts the camera with people walking through (CGI settings only if port 80 may be bound) and
// fits options' blackbody to the scene's; null when it cannot start.
std::unique_ptr<SceneCamera> StartSceneCamera(int people, PushOptions* options);

}  // namespace cli
