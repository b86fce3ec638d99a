/*
 * Lets the session code drive an rtc channel and connection through the abstract `Channel` and
 * `Connection` interfaces. Each adapter holds only a shared pointer to its rtc object, so handlers
 * and thresholds are kept there, not here. Calls go straight through on the caller's thread.
 */
#pragma once
// `Channel` and `Connection` over our rtc module. Thin forwarding: every
// guarantee is rtc's own (see rtc/data_channel.hpp, rtc/peer_connection.hpp).
#include <memory>

#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"
#include "session/link.hpp"

namespace kovalin::session {

class RtcChannel final : public Channel {
 public:
  // The pointer must not be null: the methods dereference it unchecked.
  explicit RtcChannel(std::shared_ptr<rtc::DataChannel> channel) : channel_(std::move(channel)) {}

  const std::string& label() const override { return channel_->label(); }
  // The argument type picks the `send` overload: a string view here, a byte span in `send_binary`.
  Status send_text(std::string_view text) override { return channel_->send(text); }
  Status send_binary(std::span<const std::uint8_t> bytes) override { return channel_->send(bytes); }
  std::size_t buffered_amount() const override { return channel_->buffered_amount(); }
  void set_buffered_amount_low_threshold(std::size_t bytes) override {
    channel_->set_buffered_amount_low_threshold(bytes);
  }
  void on_open(std::function<void()> handler) override { channel_->on_open(std::move(handler)); }
  void on_message(MessageHandler handler) override { channel_->on_message(std::move(handler)); }
  void on_close(std::function<void()> handler) override { channel_->on_close(std::move(handler)); }
  void on_buffered_amount_low(std::function<void()> handler) override {
    channel_->on_buffered_amount_low(std::move(handler));
  }
  // `Session::deliver_later` pairs this with `resume_receiving` once the held message is delivered
  // or its reader is gone.
  void pause_receiving() override { channel_->pause_receiving(); }
  void resume_receiving() override { channel_->resume_receiving(); }
  void close() override { channel_->close(); }

  const std::shared_ptr<rtc::DataChannel>& rtc_channel() const { return channel_; }

 private:
  std::shared_ptr<rtc::DataChannel> channel_;
};

class RtcConnection final : public Connection {
 public:
  explicit RtcConnection(std::shared_ptr<rtc::PeerConnection> pc) : pc_(std::move(pc)) {}

  rtc::PeerConnectionState state() const override { return pc_->state(); }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override {
    return pc_->selected_candidate_pair();
  }
  // May wait for the connection's own thread, which is why `Session::close` posts it to the
  // blocking pool when it can.
  void close() override { pc_->close(); }
  std::shared_ptr<rtc::PeerConnection> rtc() const override { return pc_; }

 private:
  std::shared_ptr<rtc::PeerConnection> pc_;
};

}  // namespace kovalin::session
