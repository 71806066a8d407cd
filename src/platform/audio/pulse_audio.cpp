#include "platform/audio/pulse_audio.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace telvano::platform {
namespace {

// The main loop and context, shared by the connection and its streams so
// that a stream outliving the connection object stays safe.
struct PulseCore {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  ~PulseCore() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
};

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void SignalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void ContextStateChanged(pa_context*, void* loop) { SignalLoop(static_cast<pa_threaded_mainloop*>(loop)); }
void StreamNotify(pa_stream*, void* loop) { SignalLoop(static_cast<pa_threaded_mainloop*>(loop)); }
void StreamRequest(pa_stream*, size_t, void* loop) { SignalLoop(static_cast<pa_threaded_mainloop*>(loop)); }

struct DeviceQuery {
  pa_threaded_mainloop* loop;
  std::vector<PulseDevice> devices;
  bool done = false;
};

// Sink and source lists and infos come in alike: one entry per call, then
// a call with `eol` set (or no info, on failure) that ends the query.
template <typename Info>
void DeviceInfo(pa_context*, const Info* info, int eol, void* user) {
  auto* q = static_cast<DeviceQuery*>(user);
  if (eol != 0 || !info) {
    q->done = true;
    SignalLoop(q->loop);
    return;
  }
  q->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

// One device's mixer state, from a sink or source info query by name.
struct InfoQuery {
  pa_threaded_mainloop* loop;
  bool done = false;
  bool found = false;
  pa_cvolume volume{};
  bool mute = false;
  std::vector<PulsePort> ports{};
  int active = -1;
};

template <typename Info>
void FillInfo(InfoQuery* q, const Info* info) {
  q->found = true;
  q->volume = info->volume;
  q->mute = info->mute != 0;
  for (uint32_t i = 0; i < info->n_ports; ++i) {
    const auto* port = info->ports[i];
    if (!port) continue;
    if (port == info->active_port) q->active = static_cast<int>(q->ports.size());
    q->ports.push_back({port->name ? port->name : "", port->description ? port->description : ""});
  }
}

template <typename Info>
void InfoByName(pa_context*, const Info* info, int eol, void* user) {
  auto* q = static_cast<InfoQuery*>(user);
  if (eol != 0 || !info) {
    q->done = true;
    SignalLoop(q->loop);
    return;
  }
  FillInfo(q, info);
}

struct ServerQuery {
  pa_threaded_mainloop* loop;
  bool done = false;
  std::string sink{}, source{};
};

void ServerInfo(pa_context*, const pa_server_info* info, void* user) {
  auto* q = static_cast<ServerQuery*>(user);
  if (info) {
    q->sink = info->default_sink_name ? info->default_sink_name : "";
    q->source = info->default_source_name ? info->default_source_name : "";
  }
  q->done = true;
  SignalLoop(q->loop);
}

struct SuccessState {
  pa_threaded_mainloop* loop;
  bool done = false;
  bool ok = false;
};

void SuccessDone(pa_context*, int success, void* user) {
  auto* s = static_cast<SuccessState*>(user);
  s->ok = success != 0;
  s->done = true;
  SignalLoop(s->loop);
}

// The playback streams (sink inputs) of one client.
struct OwnInputsQuery {
  pa_threaded_mainloop* loop;
  uint32_t client;
  std::vector<std::pair<uint32_t, uint8_t>> inputs{};  // index, channels
  bool done = false;
};

void OwnInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
  auto* q = static_cast<OwnInputsQuery*>(user);
  if (eol != 0 || !info) {
    q->done = true;
    SignalLoop(q->loop);
    return;
  }
  if (info->client == q->client) q->inputs.emplace_back(info->index, info->volume.channels);
}

struct DrainState {
  pa_threaded_mainloop* loop;
  bool done = false;
};

// Before a stream is let go: nothing may call back into it any more.
void ClearCallbacks(pa_stream* stream) {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
}

void DrainDone(pa_stream*, int, void* user) {
  auto* d = static_cast<DrainState*>(user);
  d->done = true;
  SignalLoop(d->loop);
}

class PulseStream final : public PcmStream {
 public:
  PulseStream(std::shared_ptr<PulseCore> core, pa_stream* stream, AudioFormat format)
      : core_(std::move(core)), stream_(stream), frameBytes_(format.frameBytes()) {}

  ~PulseStream() override {
    Lock lock(core_->loop);
    if (peekBytes_ > 0) pa_stream_drop(stream_);
    ClearCallbacks(stream_);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  size_t Play(const int16_t* samples, size_t frames) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    const size_t total = frames * frameBytes_;
    size_t done = 0;
    Lock lock(core_->loop);
    while (done < total && !interrupted_ && Ready()) {
      size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<size_t>(-1)) break;
      size_t n = std::min(writable, total - done);
      n -= n % frameBytes_;
      if (n == 0) {
        pa_threaded_mainloop_wait(core_->loop);
        continue;
      }
      if (pa_stream_write(stream_, bytes + done, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      done += n;
    }
    return done / frameBytes_;
  }

  size_t Capture(int16_t* samples, size_t frames) override {
    auto* out = reinterpret_cast<uint8_t*>(samples);
    const size_t total = frames * frameBytes_;
    size_t done = 0;
    Lock lock(core_->loop);
    while (done < total && !interrupted_ && Ready()) {
      if (peekBytes_ > peekOffset_) {
        size_t n = std::min(peekBytes_ - peekOffset_, total - done);
        if (peekData_) {
          std::memcpy(out + done, static_cast<const uint8_t*>(peekData_) + peekOffset_, n);
        } else {
          std::memset(out + done, 0, n);  // a hole in the recording
        }
        done += n;
        peekOffset_ += n;
        if (peekOffset_ >= peekBytes_) DropPeeked();
        continue;
      }
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(stream_, &data, &n) < 0) break;
      if (n == 0) {
        pa_threaded_mainloop_wait(core_->loop);
        continue;
      }
      peekData_ = data;
      peekBytes_ = n;
      peekOffset_ = 0;
    }
    // Whole frames only; a partial frame would shift the channels.
    return done / frameBytes_;
  }

  void Drain() override {
    Lock lock(core_->loop);
    if (drainCancelled_) {
      drainCancelled_ = false;
      return;
    }
    if (interrupted_ || !Ready()) return;
    DrainState state{core_->loop};
    pa_operation* op = pa_stream_drain(stream_, DrainDone, &state);
    if (!op) return;
    while (!state.done && !interrupted_ && !drainCancelled_ && Ready() &&
           pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(core_->loop);
    }
    drainCancelled_ = false;
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }

  void CancelDrain() override {
    Lock lock(core_->loop);
    drainCancelled_ = true;
    SignalLoop(core_->loop);
  }

  void Flush() override {
    Lock lock(core_->loop);
    if (peekBytes_ > 0) DropPeeked();
    if (!Ready()) return;
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }

  void Interrupt() override {
    Lock lock(core_->loop);
    interrupted_ = true;
    SignalLoop(core_->loop);
  }

  void Resume() override {
    Lock lock(core_->loop);
    interrupted_ = false;
  }

  bool IsHealthy() override {
    Lock lock(core_->loop);
    return Ready();
  }

 private:
  bool Ready() { return pa_stream_get_state(stream_) == PA_STREAM_READY; }
  // Gives the fragment taken by pa_stream_peek back to the server.
  void DropPeeked() {
    pa_stream_drop(stream_);
    peekBytes_ = peekOffset_ = 0;
    peekData_ = nullptr;
  }

  std::shared_ptr<PulseCore> core_;
  pa_stream* stream_;
  const size_t frameBytes_;
  bool interrupted_ = false;
  bool drainCancelled_ = false;
  const void* peekData_ = nullptr;
  size_t peekBytes_ = 0;
  size_t peekOffset_ = 0;
};

class PulseConnectionImpl final : public PulseConnection {
 public:
  explicit PulseConnectionImpl(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

  std::vector<PulseDevice> Devices(AudioDirection direction) override {
    DeviceQuery query{core_->loop, {}};
    Lock lock(core_->loop);
    if (!Ready()) return {};
    Finish(direction == AudioDirection::kPlayback
               ? pa_context_get_sink_info_list(core_->context, DeviceInfo<pa_sink_info>, &query)
               : pa_context_get_source_info_list(core_->context, DeviceInfo<pa_source_info>, &query),
           query.done);
    return query.devices;
  }

  std::unique_ptr<PcmStream> Open(AudioDirection direction, const std::string& deviceName, const AudioFormat& format,
                                  const std::string& streamName) override {
    if (format.sampleRate <= 0 || format.sampleRate > static_cast<int>(PA_RATE_MAX) || format.channels <= 0 ||
        format.channels > static_cast<int>(PA_CHANNELS_MAX)) {
      return nullptr;
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(format.sampleRate);
    spec.channels = static_cast<uint8_t>(format.channels);

    Lock lock(core_->loop);
    if (pa_context_get_state(core_->context) != PA_CONTEXT_READY) return nullptr;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* s = pa_stream_new(core_->context, streamName.c_str(), &spec, &map);
    if (!s) return nullptr;
    pa_stream_set_state_callback(s, StreamNotify, core_->loop);

    // Small server-side buffers: a buffer counts as played once the server
    // has taken it, so the queue the caller keeps is the real latency.
    const uint32_t bytesPerMs = static_cast<uint32_t>(format.sampleRate * format.frameBytes() / 1000);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING);
    const char* device = deviceName.empty() ? nullptr : deviceName.c_str();
    int rc;
    if (direction == AudioDirection::kPlayback) {
      attr.tlength = std::max<uint32_t>(bytesPerMs * 60, 64 * static_cast<uint32_t>(format.frameBytes()));
      attr.minreq = std::max<uint32_t>(bytesPerMs * 10, 16 * static_cast<uint32_t>(format.frameBytes()));
      pa_stream_set_write_callback(s, StreamRequest, core_->loop);
      rc = pa_stream_connect_playback(s, device, &attr, flags, nullptr, nullptr);
    } else {
      attr.fragsize = std::max<uint32_t>(bytesPerMs * 20, 32 * static_cast<uint32_t>(format.frameBytes()));
      pa_stream_set_read_callback(s, StreamRequest, core_->loop);
      rc = pa_stream_connect_record(s, device, &attr, flags);
    }
    if (rc < 0) {
      pa_stream_unref(s);
      return nullptr;
    }
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(s);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) {
        ClearCallbacks(s);
        pa_stream_unref(s);
        return nullptr;
      }
      pa_threaded_mainloop_wait(core_->loop);
    }
    // A playback stream plays at the program's own volume, when one is set;
    // nothing has been written to it yet, so nothing is heard louder first.
    if (direction == AudioDirection::kPlayback && ownPlaybackVolume_) {
      SetInputVolume(pa_stream_get_index(s), spec.channels, *ownPlaybackVolume_);
    }
    return std::make_unique<PulseStream>(core_, s, format);
  }

  bool IsConnected() override {
    Lock lock(core_->loop);
    return pa_context_get_state(core_->context) == PA_CONTEXT_READY;
  }

  std::string DefaultDeviceName(AudioDirection direction) override {
    ServerQuery query{core_->loop};
    Lock lock(core_->loop);
    if (!Ready()) return {};
    if (!Finish(pa_context_get_server_info(core_->context, ServerInfo, &query), query.done)) return {};
    return direction == AudioDirection::kPlayback ? query.sink : query.source;
  }

  bool SetVolume(AudioDirection direction, const std::string& deviceName, uint32_t volume, int mute) override {
    Lock lock(core_->loop);
    InfoQuery info{core_->loop};
    if (!QueryInfo(direction, deviceName, info)) return false;
    const std::string name = Target(direction, deviceName);
    pa_cvolume cv = info.volume;
    pa_cvolume_set(&cv, cv.channels ? cv.channels : 1, std::min<uint32_t>(volume, PA_VOLUME_MAX));
    SuccessState a{core_->loop}, b{core_->loop};
    bool playback = direction == AudioDirection::kPlayback;
    pa_operation* op = playback ? pa_context_set_sink_volume_by_name(core_->context, name.c_str(), &cv, SuccessDone, &a)
                                : pa_context_set_source_volume_by_name(core_->context, name.c_str(), &cv, SuccessDone, &a);
    if (!Finish(op, a.done) || !a.ok) return false;
    if (mute < 0) return true;
    op = playback ? pa_context_set_sink_mute_by_name(core_->context, name.c_str(), mute, SuccessDone, &b)
                  : pa_context_set_source_mute_by_name(core_->context, name.c_str(), mute, SuccessDone, &b);
    return Finish(op, b.done) && b.ok;
  }

  bool GetVolume(AudioDirection direction, const std::string& deviceName, uint32_t* volume, bool* mute) override {
    Lock lock(core_->loop);
    InfoQuery info{core_->loop};
    if (!QueryInfo(direction, deviceName, info)) return false;
    if (volume) *volume = pa_cvolume_avg(&info.volume);
    if (mute) *mute = info.mute;
    return true;
  }

  std::vector<PulsePort> Ports(AudioDirection direction, const std::string& deviceName, int* active) override {
    Lock lock(core_->loop);
    InfoQuery info{core_->loop};
    if (active) *active = -1;
    if (!QueryInfo(direction, deviceName, info)) return {};
    if (active) *active = info.active;
    return info.ports;
  }

  bool SetPort(AudioDirection direction, const std::string& deviceName, const std::string& portName) override {
    Lock lock(core_->loop);
    if (!Ready()) return false;
    const std::string name = Target(direction, deviceName);
    SuccessState s{core_->loop};
    pa_operation* op =
        direction == AudioDirection::kPlayback
            ? pa_context_set_sink_port_by_name(core_->context, name.c_str(), portName.c_str(), SuccessDone, &s)
            : pa_context_set_source_port_by_name(core_->context, name.c_str(), portName.c_str(), SuccessDone, &s);
    return Finish(op, s.done) && s.ok;
  }

  bool SetOwnPlaybackVolume(uint32_t volume) override {
    Lock lock(core_->loop);
    ownPlaybackVolume_ = std::min<uint32_t>(volume, PA_VOLUME_MAX);
    if (!Ready()) return false;
    OwnInputsQuery query{core_->loop, pa_context_get_index(core_->context)};
    if (!Finish(pa_context_get_sink_input_info_list(core_->context, OwnInputInfo, &query), query.done)) return false;
    // A stream that closes meanwhile is no failure; the others still change.
    for (const auto& [index, channels] : query.inputs) SetInputVolume(index, channels, *ownPlaybackVolume_);
    return true;
  }

 private:
  // The following run with the loop locked.
  bool Ready() { return pa_context_get_state(core_->context) == PA_CONTEXT_READY; }

  static std::string Target(AudioDirection direction, const std::string& deviceName) {
    if (!deviceName.empty()) return deviceName;
    return direction == AudioDirection::kPlayback ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@";
  }

  // Waits for an operation to end; false when it could not start or the
  // connection failed meanwhile.
  bool Finish(pa_operation* op, const bool& done) {
    if (!op) return false;
    while (!done && Ready() && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(core_->loop);
    }
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  bool SetInputVolume(uint32_t index, uint8_t channels, uint32_t volume) {
    pa_cvolume cv;
    pa_cvolume_set(&cv, channels ? channels : 1, volume);
    SuccessState s{core_->loop};
    return Finish(pa_context_set_sink_input_volume(core_->context, index, &cv, SuccessDone, &s), s.done) && s.ok;
  }

  bool QueryInfo(AudioDirection direction, const std::string& deviceName, InfoQuery& info) {
    if (!Ready()) return false;
    const std::string name = Target(direction, deviceName);
    pa_operation* op = direction == AudioDirection::kPlayback
                           ? pa_context_get_sink_info_by_name(core_->context, name.c_str(), InfoByName<pa_sink_info>, &info)
                           : pa_context_get_source_info_by_name(core_->context, name.c_str(), InfoByName<pa_source_info>, &info);
    return Finish(op, info.done) && info.found;
  }

  std::shared_ptr<PulseCore> core_;
  // The program's own playback volume; unset until first asked for.
  // Guarded by the main loop's lock.
  std::optional<uint32_t> ownPlaybackVolume_;
};

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::Connect(const std::string& server, const std::string& clientName,
                                                          std::string* error) {
  auto core = std::make_shared<PulseCore>();
  core->loop = pa_threaded_mainloop_new();
  if (!core->loop) {
    if (error) *error = "cannot create the PulseAudio main loop";
    return nullptr;
  }
  core->context = pa_context_new(pa_threaded_mainloop_get_api(core->loop), clientName.c_str());
  if (!core->context) {
    if (error) *error = "cannot create a PulseAudio context";
    return nullptr;
  }
  pa_context_set_state_callback(core->context, ContextStateChanged, core->loop);
  if (pa_context_connect(core->context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    if (error) *error = pa_strerror(pa_context_errno(core->context));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(core->loop) < 0) {
    if (error) *error = "cannot start the PulseAudio main loop";
    return nullptr;
  }
  bool ready = false;
  {
    Lock lock(core->loop);
    for (;;) {
      pa_context_state_t st = pa_context_get_state(core->context);
      if (st == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(st)) {
        if (error) *error = pa_strerror(pa_context_errno(core->context));
        pa_context_set_state_callback(core->context, nullptr, nullptr);
        break;
      }
      pa_threaded_mainloop_wait(core->loop);
    }
  }
  if (!ready) return nullptr;
  return std::make_unique<PulseConnectionImpl>(std::move(core));
}

}  // namespace telvano::platform
