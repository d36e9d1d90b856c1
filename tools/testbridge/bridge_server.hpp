#pragma once
// HTTP on 127.0.0.1 in front of the core: POST /invoke/<command> answers {"ok": value} or {"error": text},
// GET /events streams every event as Server-Sent Events, every other GET serves the embedded interface.
// Each request must carry the run's token (header X-Pathlyra-Token, query token=, or the cookie set when
// the page was opened with it) and this server's own Host, and may carry no foreign Origin.
#include <memory>
#include <string>

#include "app/startup.hpp"

namespace pathlyra::testbridge {

class BridgeServer {
  public:
    BridgeServer(app::AppCore& core, std::string token);
    ~BridgeServer();

    // Binds a random port on 127.0.0.1; returns it, or -1.
    int bind();
    // Serves until stop(); call after bind(). stop() may come from any thread, also before serve() listens.
    bool serve();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string random_token();

}  // namespace pathlyra::testbridge
