// camsim scene generator.
#include "camsim/SceneGenerator.h"

#include <algorithm>
#include <cmath>

#include "platform/Thread.h"

namespace camsim {

// Simulates people crossing a 1920 x 1080 view and renders them twice, as face boxes and as a
// thermal matrix, so that both streams show one scene. PeopleAt works out the positions from the
// scene time; FacesAt returns the visible boxes, while MatrixAt paints warm regions in the
// matching places and ThermalPayloadAt and ThermalPacketNow turn that matrix into wire bytes.
// Orientation, size and offset are fixed at construction, and rendering draws its noise from one
// random generator guarded by lock_.
SceneGenerator::SceneGenerator(const SceneConfig& config)
    : config_(config), rng_(config.seed), startMs_(zovra::platform::MonotonicMs()) {
    // Without CGI the version counts as -1, which selects orientation 0 and, further down, the
    // fixed offset 0.12. Versions other than -1, 0 and 2 get orientation 1.
    const int version = config_.cgiAvailable ? config_.structVersion : -1;
    if (version == 2) {
        orientation_ = 2;
    } else if (version == 0 || version == -1) {
        orientation_ = 0;
    } else {
        orientation_ = 1;
    }
    width_ = orientation_ == 1 ? 256 : 192;
    height_ = orientation_ == 1 ? 192 : 256;
    if (config_.smallFrames) {
        width_ = 160;
        height_ = 120;
    }
    // A fraction of the image height: 130 pixels become 130 / 1080, about 0.12.
    offset_ = config_.cgiAvailable ? static_cast<float>(config_.offsetY) / 1080.0f : 0.12f;
    // Drawn once per person, so a person's skin temperature is shifted by up to a quarter degree
    // but stays steady from frame to frame.
    std::uniform_real_distribution<double> individual(-0.25, 0.25);
    for (int i = 0; i < std::max(config_.people, 0); ++i) personOffset_.push_back(individual(rng_));
}

double SceneGenerator::Now() const {
    return static_cast<double>(zovra::platform::MonotonicMs() - startMs_) / 1000.0;
}

// Depends only on t and the configuration, so it needs no lock, and the same t gives the face
// boxes and the thermal frame the same people.
std::vector<SceneGenerator::Person> SceneGenerator::PeopleAt(double t) const {
    std::vector<Person> people;
    const int n = std::max(config_.people, 0);
    for (int p = 0; p < n; ++p) {
        // Everyone walks the same way, a third of the crossing apart, so that no two
        // head-and-shoulder boxes overlap; each pass through the view is a new track.
        const double phase = t / config_.walkSeconds + static_cast<double>(p) / n + 0.15;
        // The whole part counts finished crossings, the fraction is the place along the current
        // one. With 9 seconds per crossing, person 0 starts at 0.15 and reaches 1 at 7.65 s, when
        // the id changes from 1000 to 1001.
        const double pass = std::floor(phase);
        const double along = phase - pass;
        const int w = 130 + 25 * (p % 3);
        const int h = w * 5 / 4;
        // The centre runs from -w to 1920 + w, so the box is wholly out of view when it jumps back
        // to the start and takes its new id.
        const double span = 1920.0 + 2.0 * w;
        const double cx = -w + span * along;
        const double cy = 330.0 + 90.0 * (p % 3) + 12.0 * std::sin(t * 3.0 + p);
        Person person{};
        person.index = p;
        person.box.id = static_cast<uint64_t>(p + 1) * 1000u + static_cast<uint64_t>(pass);
        person.box.x1 = static_cast<int16_t>(std::lround(cx - w / 2.0));
        person.box.x2 = static_cast<int16_t>(person.box.x1 + w);
        person.box.y1 = static_cast<int16_t>(std::lround(cy - h / 2.0));
        person.box.y2 = static_cast<int16_t>(person.box.y1 + h);
        person.visible = person.box.x1 >= 0 && person.box.x2 <= 1920;
        people.push_back(person);
    }
    return people;
}

std::vector<FaceBox> SceneGenerator::FacesAt(double t) const {
    std::vector<FaceBox> faces;
    for (const Person& person : PeopleAt(t)) {
        if (person.visible) faces.push_back(person.box);
    }
    return faces;
}

// Reverses how PeopleAt builds ids: with feverPerson 1, id 2003 divides down to 2, which is that
// index plus one.
bool SceneGenerator::HasFever(uint64_t faceId) const {
    return config_.feverPerson >= 0 && faceId / 1000u == static_cast<uint64_t>(config_.feverPerson + 1);
}

std::vector<uint16_t> SceneGenerator::MatrixAt(double t) {
    // Each noise value advances rng_, so the lock covers the whole rendering; two calls with the
    // same t differ in their noise.
    std::lock_guard<std::mutex> guard(lock_);
    const int w = width_;
    const int h = height_;
    std::normal_distribution<double> noise(0.0, config_.noise);
    std::vector<double> celsius(static_cast<size_t>(w) * h, config_.ambientTemp);
    // A gentle vertical gradient, warmer towards the floor lights.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) celsius[static_cast<size_t>(y) * w + x] += 1.5 * y / h;
    }
    // Paints a rectangle given in fractions of the matrix and hands temperatureAt the position
    // inside it, u and v running from 0 to 1. Later fills overwrite earlier ones, so the face must
    // follow the shoulders.
    auto fill = [&](double fx1, double fy1, double fx2, double fy2, auto temperatureAt) {
        const int x1 = std::clamp(static_cast<int>(fx1 * w), 0, w - 1);
        const int x2 = std::clamp(static_cast<int>(fx2 * w), 0, w - 1);
        const int y1 = std::clamp(static_cast<int>(fy1 * h), 0, h - 1);
        const int y2 = std::clamp(static_cast<int>(fy2 * h), 0, h - 1);
        // Clamping alone would turn a rectangle wholly above or below the frame into a stripe on
        // its edge row.
        if (fy2 < 0 || fy1 >= 1.0) return;
        for (int y = y1; y <= y2; ++y) {
            for (int x = x1; x <= x2; ++x) {
                const double u = x2 > x1 ? static_cast<double>(x - x1) / (x2 - x1) : 0.5;
                const double v = y2 > y1 ? static_cast<double>(y - y1) / (y2 - y1) : 0.5;
                celsius[static_cast<size_t>(y) * w + x] = temperatureAt(u, v);
            }
        }
    };
    for (const Person& person : PeopleAt(t)) {
        if (!person.visible) continue;
        const FaceBox& b = person.box;
        const double skin = (config_.feverPerson == person.index ? config_.feverSkinTemp : config_.skinTemp) +
                            personOffset_[static_cast<size_t>(person.index)];
        // Shoulders and clothes below the face, inside the head-and-shoulder box.
        const double bw = b.x2 - b.x1;
        const double bh = b.y2 - b.y1;
        fill((b.x1 - 0.2 * bw) / 1920.0, b.y2 / 1080.0 - offset_, (b.x2 + 0.2 * bw) / 1920.0,
             (b.y2 + 0.6 * bh) / 1080.0 - offset_, [](double, double) { return 29.0; });
        // The face: forehead and eyes warmest, cheeks and chin a little cooler.
        fill(b.x1 / 1920.0, b.y1 / 1080.0 - offset_, b.x2 / 1920.0, b.y2 / 1080.0 - offset_,
             [skin](double u, double v) {
                 // Warmest at mid-width and 35 percent of the height. The drop is capped at 1.4 *
                 // 0.7 = 0.98 degrees, so a skin value of 34.6 goes no lower than 33.62.
                 const double r = std::hypot(u - 0.5, (v - 0.35) * 1.2);
                 return skin - 1.4 * std::min(r, 0.7);
             });
    }
    if (config_.blackbody) {
        // These corners are already fractions of the thermal frame, so offset_ is not subtracted
        // as it is for people.
        fill(config_.blackbodyLeft, config_.blackbodyTop, config_.blackbodyRight, config_.blackbodyBottom,
             [this](double, double) { return config_.blackbodyTemp; });
    }
    std::vector<uint16_t> matrix(celsius.size());
    for (size_t i = 0; i < celsius.size(); ++i) {
        matrix[i] = CelsiusToRaw(celsius[i] + config_.sensorBias + noise(rng_));
    }
    return matrix;
}

std::vector<uint8_t> SceneGenerator::ThermalPayloadAt(double t) {
    std::vector<uint16_t> matrix = MatrixAt(t);
    if (config_.smallFrames) return SmallWireFrame(matrix);
    return WireFrameForMatrix(matrix, orientation_);
}

std::vector<uint8_t> SceneGenerator::ThermalPacketNow() {
    const int interval = std::max(config_.thermalIntervalMs, 1);
    const uint64_t nowMs = zovra::platform::MonotonicMs() - startMs_;
    // At a 110 ms interval, 250 ms falls in period 2. framePeriod_ starts at -1, so the first call
    // renders.
    const int64_t period = static_cast<int64_t>(nowMs / static_cast<uint64_t>(interval));
    // Held during rendering, so that other callers wait for the packet instead of rendering it
    // too. The lock order is frameLock_, then lock_ inside MatrixAt.
    std::lock_guard<std::mutex> guard(frameLock_);
    if (period != framePeriod_) {
        framePacket_ = BuildThermalPacket(ThermalPayloadAt(static_cast<double>(nowMs) / 1000.0));
        framePeriod_ = period;
    }
    return framePacket_;
}

void SceneGenerator::Drive(const std::shared_ptr<SceneGenerator>& scene, StreamService& faces,
                           StreamService& thermal) {
    faces.SetGenerator([scene] { return BuildFaceFramePacket(scene->FacesAt(scene->Now())); },
                       scene->Config().faceIntervalMs);
    thermal.SetGenerator([scene] { return scene->ThermalPacketNow(); }, scene->Config().thermalIntervalMs);
}

}  // namespace camsim
