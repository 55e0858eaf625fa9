#pragma once

// A small native-window runner for Dear ImGui on GLFW and OpenGL: it opens the window, hands
// the application a creation context once, then calls it for every frame until the window is
// closed. A frame is drawn on input and when the application's repaint request falls due.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "main/logo.h"

struct ImFontAtlas;

namespace helper::gui {

struct WindowOptions {
    int width = 0;  // inner size in points, scaled by the monitor's content scale
    int height = 0;
    bool resizable = true;
    RgbaImage icon;
    // Gives ImGui's font atlas, owned by the caller and alive until run_native returns;
    // called once, after the window exists and before ImGui's context is made. Empty: ImGui's
    // own atlas.
    std::move_only_function<ImFontAtlas*()> font_atlas;
};

// An uploaded RGBA texture; released with the object.
class Texture {
  public:
    Texture() = default;
    Texture(std::uint32_t id, int width, int height) : id_(id), width_(width), height_(height) {}
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    // What ImGui::Image takes.
    void* imgui_id() const;
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    std::uint32_t id_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// What the application can ask of the runner while it is being made.
class CreationContext {
  public:
    explicit CreationContext(float scale) : scale_(scale) {}
    // The monitor's content scale: points -> pixels.
    float scale() const { return scale_; }
    // Linear filtering both ways, edges clamped, no mipmaps.
    Texture upload_texture(const RgbaImage& image) const;

  private:
    float scale_;
};

// What the application can ask of the runner during a frame.
class Frame {
  public:
    // The next frame is drawn within this delay even without input.
    void request_repaint_after(std::chrono::milliseconds delay) {
        if (!repaint_after_ || delay < *repaint_after_) {
            repaint_after_ = delay;
        }
    }
    // The application rebuilt ImGui's font atlas in before_frame: upload it anew.
    void fonts_changed() { fonts_changed_ = true; }

    std::optional<std::chrono::milliseconds> repaint_after() const { return repaint_after_; }
    bool has_new_fonts() const { return fonts_changed_; }

  private:
    std::optional<std::chrono::milliseconds> repaint_after_;
    bool fonts_changed_ = false;
};

class App {
  public:
    virtual ~App() = default;
    // Before ImGui's frame starts: the place to change the font atlas.
    virtual void before_frame(Frame&) {}
    // Inside ImGui's frame: draw.
    virtual void update(Frame& frame) = 0;
};

using AppCreator = std::move_only_function<std::unique_ptr<App>(CreationContext&)>;

// Routes GLFW's errors into the log under the target "glfw" (as long as logging is on) and
// keeps the last one for run_native's error.
void route_toolkit_errors();

// Runs the window until it is closed. Fails when GLFW, the window or its OpenGL context
// cannot be made.
Result<void> run_native(const std::string& app_name, WindowOptions options, AppCreator creator);

}  // namespace helper::gui
