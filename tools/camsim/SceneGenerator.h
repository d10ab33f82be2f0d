// camsim scene: people walking through the camera's view, each a face box in the 1920 x 1080
// visible image and a matching warm region in the thermal frame (placed through the camera's
// thermal orientation and vertical offset, so the library finds it where it looks), skin
// temperatures with noise, one person with fever and a blackbody reference.
//
//   auto scene = std::make_shared<camsim::SceneGenerator>(camsim::SceneConfig{});
//   camsim::SceneGenerator::Drive(scene, faces, thermal);   // generators on both streams
//
// Several cameras may play one scene (Drive on each camera's services): they then show the same
// people and share the thermal rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "camsim/FaceStreamService.h"
#include "camsim/ThermalStreamService.h"

namespace camsim {

struct SceneConfig {
    // The camera's StruVersion (decides the thermal layout the library uses); with cgiAvailable
    // false the scene follows the layout and offset the library falls back to without CGI.
    int structVersion = 1;
    int offsetY = 130;  // pixels of the visible image
    bool cgiAvailable = true;
    bool smallFrames = false;  // 160 x 120 frames of 38,400 bytes

    int people = 3;
    int feverPerson = 1;           // index of the person with fever, -1 for none
    double skinTemp = 34.6;        // forehead surface of a healthy person, deg C
    double feverSkinTemp = 38.2;   // the same with fever
    double ambientTemp = 23.5;
    double noise = 0.06;           // per-pixel standard deviation, deg C
    double sensorBias = 0.0;       // added to every thermal reading (an uncalibrated sensor)
    bool blackbody = true;
    float blackbodyLeft = 0.86f, blackbodyTop = 0.06f, blackbodyRight = 0.94f, blackbodyBottom = 0.14f;
    double blackbodyTemp = 35.0;
    double walkSeconds = 9.0;      // time a person takes to cross the view

    int faceIntervalMs = 100;
    int thermalIntervalMs = 110;
    uint32_t seed = 7;
};

class SceneGenerator {
public:
    explicit SceneGenerator(const SceneConfig& config);

    const SceneConfig& Config() const { return config_; }
    // Layout the library will use: orientation (0, 1, 2), stored width and height.
    int Orientation() const { return orientation_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    float VerticalOffset() const { return offset_; }

    // The faces in view at t seconds since the scene started.
    std::vector<FaceBox> FacesAt(double t) const;
    // The stored thermal matrix at t (Width x Height values).
    std::vector<uint16_t> MatrixAt(double t);
    // The wire payload of the thermal frame at t.
    std::vector<uint8_t> ThermalPayloadAt(double t);
    // The thermal packet of the current frame period (one thermal interval): rendered by the
    // first caller in each period, the same bytes for every later one, so cameras sharing a
    // scene cost one rendering per frame between them.
    std::vector<uint8_t> ThermalPacketNow();
    // true for the face ids of the person with fever.
    bool HasFever(uint64_t faceId) const;
    // Scene time now.
    double Now() const;

    // Installs generators on both services; they keep the scene alive.
    static void Drive(const std::shared_ptr<SceneGenerator>& scene, StreamService& faces, StreamService& thermal);

private:
    struct Person {
        FaceBox box;
        bool visible;
        int index;
    };
    std::vector<Person> PeopleAt(double t) const;

    SceneConfig config_;
    int orientation_;
    int width_;
    int height_;
    float offset_;
    std::mutex lock_;  // the generators run on the camera's connection threads
    std::mutex frameLock_;  // the current period's packet, apart: rendering it takes lock_
    int64_t framePeriod_ = -1;
    std::vector<uint8_t> framePacket_;
    std::mt19937 rng_;
    std::vector<double> personOffset_;
    uint64_t startMs_;
};

}  // namespace camsim
