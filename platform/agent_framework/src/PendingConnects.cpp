#include "PendingConnects.h"

#include <memory>

#include "OffDispatch.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Channel.h"
#include "agent_framework/ServiceExtensions.h"

namespace PendingConnects {

void Start(Channel* channel, DebugBridgeFactory* factory, Properties props, Completion done) {
  auto outcome = std::make_shared<Outcome>();
  OffDispatch::Run(
      channel,
      [channel, factory, outcome, props = std::move(props)]() mutable {
        TCFChannel ch(channel);
        try {
          outcome->bridge = factory->CreateDebugBridge(ch, props);
        } catch (const AgentException& e) {
          outcome->code = e.GetCode();
          outcome->error = e.what();
        } catch (const std::exception& e) {
          outcome->code = ERR_OTHER;
          outcome->error = e.what();
        }
      },
      [outcome, done = std::move(done)](bool abandoned) { done(*outcome, abandoned); });
}

}  // namespace PendingConnects
