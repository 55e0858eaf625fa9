#include "main/gui.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

// glfw3.h brings the system's OpenGL header with what it needs on each platform.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include "common/log.h"
#include "main/key_latch.h"
#include "main/logging_setup.h"

#ifndef GL_CLAMP_TO_EDGE
// The OpenGL header of Windows stops at version 1.1, and this constant came with 1.2.
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace helper::gui {
namespace {

constexpr std::string_view TARGET_GLFW = "glfw";

// Guards last_error, since GLFW calls the error callback on the thread where the error occurred.
std::mutex last_error_mutex;
std::string last_error;

void on_glfw_error(int code, const char* description) {
    const std::string text =
        fmt::format("{} (0x{:05X})", description != nullptr ? description : "", code);
    {
        // The lock covers only the copy, so it is not held while the text goes through the logger.
        std::lock_guard lock(last_error_mutex);
        last_error = text;
    }
    if (logging::library_ceiling()) {
        logging::error(TARGET_GLFW, text);
    }
}

// GLFW's last text becomes the cause and the sentence its context; a generic text stands in when
// no error was recorded.
Error glfw_error(std::string sentence) {
    std::lock_guard lock(last_error_mutex);
    return Error(last_error.empty() ? std::string("알 수 없는 오류") : last_error)
        .context(std::move(sentence));
}

// GLFW's library and window, released in reverse order.
struct GlfwSession {
    GlfwSession() = default;
    GlfwSession(const GlfwSession&) = delete;
    GlfwSession& operator=(const GlfwSession&) = delete;
    // A session is made only after glfwInit() succeeded, so glfwTerminate() always has its
    // counterpart. The window is still null when its creation failed.
    ~GlfwSession() {
        if (window != nullptr) {
            glfwDestroyWindow(window);
        }
        glfwTerminate();
    }
    GLFWwindow* window = nullptr;
};

// ImGui's context with both backends.
struct ImGuiSession {
    ImGuiSession(GLFWwindow* window, ImFontAtlas* atlas) {
        IMGUI_CHECKVERSION();
        // With a null atlas ImGui creates and owns one; an atlas passed in stays the caller's.
        ImGui::CreateContext(atlas);
        auto& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing is saved between runs
        io.LogFilename = nullptr;
        ImGui::StyleColorsLight();
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        // GLSL 1.30 belongs to OpenGL 3.0, the version run_native asks for in its window hints.
        ImGui_ImplOpenGL3_Init("#version 130");
    }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;
    ~ImGuiSession() {
        // The backends keep their state in ImGui's context, so they shut down before it is
        // destroyed.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
};

// Key events pass the latch on their way to the toolkit (the window's user pointer).
void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto* latch = static_cast<KeyLatch*>(glfwGetWindowUserPointer(window));
    if (latch == nullptr || latch->admit(key, scancode, action, mods)) {
        ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
    }
}

}  // namespace

// The source is left with id 0, which its destructor skips, so one texture is never deleted twice.
Texture::Texture(Texture&& other) noexcept
    : id_(std::exchange(other.id_, 0)), width_(other.width_), height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        // The present texture moves into a local that deletes it at the end of this block.
        Texture old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

Texture::~Texture() {
    if (id_ != 0) {
        const GLuint id = id_;
        glDeleteTextures(1, &id);
    }
}

void* Texture::imgui_id() const {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_));
}

// Needs the OpenGL context current on the calling thread, as it is when run_native calls the
// creator.
Texture CreationContext::upload_texture(const RgbaImage& image) const {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // OpenGL's default minifying filter expects mipmaps; none are uploaded, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return Texture(id, image.width, image.height);
}

void route_toolkit_errors() {
    glfwSetErrorCallback(on_glfw_error);
}

Result<void> run_native(const std::string& app_name, WindowOptions options, AppCreator creator) {
    const auto started = std::chrono::steady_clock::now();
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) {
        return fail(glfw_error("창 시스템을 시작하지 못했습니다"));
    }
    GlfwSession glfw;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfw.window =
        glfwCreateWindow(options.width, options.height, app_name.c_str(), nullptr, nullptr);
    if (glfw.window == nullptr) {
        return fail(glfw_error("창을 만들지 못했습니다"));
    }
    const GLFWimage icon{options.icon.width, options.icon.height, options.icon.pixels.data()};
    glfwSetWindowIcon(glfw.window, 1, &icon);
    glfwMakeContextCurrent(glfw.window);
    glfwSwapInterval(1);

    float scale = 1.0f;
    glfwGetWindowContentScale(glfw.window, &scale, nullptr);
    KeyLatch key_latch;  // outlives the toolkit's callbacks
    ImGuiSession imgui(glfw.window, options.font_atlas ? options.font_atlas() : nullptr);
    glfwSetWindowUserPointer(glfw.window, &key_latch);
    glfwSetKeyCallback(glfw.window, on_key);
    CreationContext context(scale > 0.0f ? scale : 1.0f);
    std::unique_ptr<App> app = creator(context);

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> due = Clock::now();
    bool first_frame = true;
    while (glfwWindowShouldClose(glfw.window) == GLFW_FALSE) {
        if (!due) {
            glfwWaitEvents();
        } else if (const auto left = *due - Clock::now(); left > Clock::duration::zero()) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(left).count());
        } else {
            glfwPollEvents();
        }
        if (glfwWindowShouldClose(glfw.window) == GLFW_TRUE) {
            break;
        }
        Frame frame;
        app->before_frame(frame);
        if (frame.has_new_fonts() && !first_frame) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app->update(frame);
        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(glfw.window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.95f, 0.95f, 0.95f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(glfw.window);
        if (first_frame) {
            first_frame = false;
            const auto ms =
                std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            logging::debug(logging::TARGET_APP,
                           fmt::format("첫 화면을 그렸습니다 ({:.1f} ms)", ms));
        }
        due.reset();
        if (const auto after = frame.repaint_after()) {
            due = Clock::now() + *after;
        }
        const auto released = key_latch.frame_done();
        for (const auto& key : released) {
            ImGui_ImplGlfw_KeyCallback(glfw.window, key.key, key.scancode, GLFW_RELEASE, key.mods);
        }
        if (!released.empty()) {
            due = Clock::now();  // the next frame sees the keys up
        }
    }
    app.reset();  // its textures go while the OpenGL context is still current
    return {};
}

}  // namespace helper::gui
