/*
 * Opens a camera and feeds its pictures into a VideoSource. start() asks the desktop's portal
 * first and turns to the devices GStreamer lists only when the portal offers no camera. Either way
 * the source element goes to start_with(), which puts it before the decoding tail, plays it and
 * waits for the first picture. From then on frames go from the appsink straight to
 * VideoSource::capture on a streaming thread, and a later end goes to the ended hook. Errors on
 * the way become text for people through describe().
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "capture/camera_bin.hpp"
#include "capture/portal.hpp"

namespace tamsel_media::camera {

namespace {

constexpr const char* kCameraPortal = "org.freedesktop.portal.Camera";
constexpr const char* kNotFound = "no camera found";
constexpr const char* kBusy = "the camera is in use by another app";
constexpr const char* kRefused = "camera access was not allowed";
constexpr const char* kUnavailable = "camera unavailable: ";

// The camera's own size first, then anything it offers: raw or JPEG, which the decoder
// unpacks for cameras that send nothing else.
constexpr const char* kTail =
    "capsfilter name=size caps=\"video/x-raw,width=1280,height=720;"
    "image/jpeg,width=1280,height=720;video/x-raw;image/jpeg\" ! decodebin ! videoconvert ! "
    "video/x-raw,format=I420 ! appsink name=sink";

// Looks for the system's own wording of an errno value. With EACCES and English messages it finds
// "Permission denied" anywhere in the text; empty text never matches.
bool mentions(const std::string& text, int error) {
    return text.find(std::strerror(error)) != std::string::npos;
}

// Returns a floating tuple around the options, which the D-Bus call it is passed to takes over. A
// null token gives an empty dictionary.
GVariant* options(const std::string* handle_token) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (handle_token)
        g_variant_builder_add(&builder, "{sv}", "handle_token",
                              g_variant_new_string(handle_token->c_str()));
    return g_variant_new("(a{sv})", &builder);
}

// The element is still floating, and fd stays -1 for a device source. Both pass to start_with(),
// which takes charge of them.
struct Source {
    GstElement* element = nullptr;
    int fd = -1;
};

// The camera of the desktop's portal; none where the desktop has no portal or no camera.
Result<std::optional<Source>> portal_camera() {
    auto bus = portal::session_bus();
    if (!bus) return std::optional<Source>();
    GVariant* present = portal::property(bus.get(), kCameraPortal, "IsCameraPresent");
    if (!present) return std::optional<Source>();
    // The type is tested first because g_variant_get_boolean accepts nothing but a boolean.
    const bool there =
        g_variant_is_of_type(present, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(present);
    g_variant_unref(present);
    if (!there) return std::optional<Source>();
    const std::string handle_token = portal::token();
    auto answer = portal::request(bus.get(), kCameraPortal, "AccessCamera", options(&handle_token),
                                  handle_token, kAccessWait);
    // A failure rather than none, so that start() stops here and does not open the device past the
    // portal's answer.
    if (answer.code != 0) return failure(kRefused);
    std::string error;
    const int fd = portal::pipewire_remote(bus.get(), kCameraPortal, options(nullptr), error);
    if (fd < 0) return failure(kUnavailable + error);
    GstElement* element = gst_element_factory_make("pipewiresrc", "tamsel.camera");
    if (!element) {
        ::close(fd);
        return failure(std::string(kUnavailable) + "no PipeWire source");
    }
    g_object_set(element, "fd", fd, nullptr);
    return std::optional<Source>(Source{element, fd});
}

// The first video source the system lists.
Result<Source> device_camera() {
    // The monitor is never started: asking for the devices probes once, and the list and its
    // entries are this function's to free.
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    GstElement* element = nullptr;
    if (devices) element = gst_device_create_element(GST_DEVICE(devices->data), "tamsel.camera");
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    if (!element) return failure(kNotFound);
    return Source{element, -1};
}

}  // namespace

// Owns the running pipeline and the portal's descriptor.
struct Camera::Impl {
    std::unique_ptr<gst::Pipeline> pipeline;
    int fd = -1;
    ~Impl() {
        // Members are destroyed only after this body, so the pipeline is stopped by hand before
        // the descriptor its source reads from is closed.
        pipeline.reset();
        if (fd >= 0) ::close(fd);
    }
};

Camera::Camera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr must be able to delete it.
Camera::Camera(Camera&&) noexcept = default;
Camera& Camera::operator=(Camera&&) noexcept = default;
Camera::~Camera() = default;

// The error's domain and code decide first, then the debug text. A Failure with only a message
// falls through to the end: "camera unavailable: the pipeline did not start".
std::string describe(const gst::Failure& failure) {
    if (failure.domain == GST_RESOURCE_ERROR) {
        switch (failure.code) {
            case GST_RESOURCE_ERROR_BUSY:
                return kBusy;
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
                return kRefused;
            case GST_RESOURCE_ERROR_NOT_FOUND:
                return kNotFound;
            default:
                break;
        }
    }
    // A device that cannot be opened names the system's reason only in the detail.
    if (mentions(failure.debug, EACCES) || mentions(failure.debug, EPERM)) return kRefused;
    if (mentions(failure.debug, EBUSY)) return kBusy;
    return kUnavailable + failure.message;
}

Result<Camera> start_with(GstElement* source, std::shared_ptr<VideoSource> video, Hooks hooks,
                          std::chrono::milliseconds first, int pipewire_fd) {
    auto impl = std::make_unique<Camera::Impl>();
    // From here on each early return closes the descriptor through Impl.
    impl->fd = pipewire_fd;
    auto parsed = gst::parse(kTail);
    if (!parsed) {
        // Sinking the floating reference and dropping it frees the source, which no bin owns yet.
        gst_object_unref(gst_object_ref_sink(source));
        gst::Failure broken;
        broken.message = parsed.error();
        return failure(describe(broken));
    }
    GstElement* pipeline = *parsed;
    // The bin takes over the source's floating reference.
    gst_bin_add(GST_BIN(pipeline), source);
    GstElement* size = gst_bin_get_by_name(GST_BIN(pipeline), "size");
    const bool linked = size && gst_element_link(source, size);
    if (size) gst_object_unref(size);
    auto frame_hook = hooks.frame;
    impl->pipeline = std::make_unique<gst::Pipeline>(
        pipeline, [video, frame_hook](const Frame& frame, std::int64_t stamp) {
            if (frame_hook) frame_hook(frame);
            video->capture(VideoFrame{frame, stamp, 0});
        });
    // Tested only now because the Pipeline above has to own the elements first; its destructor
    // then frees them.
    if (!linked) return failure(std::string(kUnavailable) + "its pictures cannot be read");
    if (auto refused = impl->pipeline->play()) return failure(describe(*refused));
    if (auto end = impl->pipeline->wait_first(first)) {
        // An end with a Failure inside is an error, one without is the end of the stream.
        if (*end) return failure(describe(**end));
        return failure(std::string(kUnavailable) + "it sent no picture");
    }
    auto ended = std::move(hooks.ended);
    // Set after the first picture, so an earlier end is returned from here and not sent to the
    // hook. One that came in between is reported at once.
    impl->pipeline->report_end([ended](const gst::End& end) {
        if (ended) ended(end ? describe(*end) : std::string(kUnavailable) + "the camera stopped");
    });
    return Camera(std::move(impl));
}

Result<Camera> start(std::shared_ptr<VideoSource> source, Hooks hooks) {
    // Comes first, since both ways to a camera create GStreamer elements.
    if (auto ready = gst::init(); !ready) return failure(ready.error());
    auto from_portal = portal_camera();
    if (!from_portal) return failure(from_portal.error());
    if (*from_portal) {
        return start_with((*from_portal)->element, std::move(source), std::move(hooks),
                          kFirstPicture, (*from_portal)->fd);
    }
    auto device = device_camera();
    if (!device) return failure(device.error());
    return start_with(device->element, std::move(source), std::move(hooks));
}

}  // namespace tamsel_media::camera
