#pragma once
// Records how a Reply was settled; shared so a reply outliving the test body stays safe.
#include "app/reply.hpp"

#include <memory>
#include <string>

namespace tamo_test {

struct Settlement {
  int calls = 0;
  bool ok = false;
  std::string payload;
};

struct ReplyProbe {
  std::shared_ptr<Settlement> seen = std::make_shared<Settlement>();

  app::ReplyPtr make() const {
    return std::make_shared<app::Reply>([seen = seen](bool ok, std::string payload) {
      ++seen->calls;
      seen->ok = ok;
      seen->payload = std::move(payload);
    });
  }
};

}  // namespace tamo_test
