// The broadcast channel: every receiver sees what came after it subscribed; a lagging receiver loses the
// oldest values and is told so; the channel closes when the last sender goes or one closes it.
#include "core/broadcast_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using Channel = BroadcastChannel<int>;

int value_of(const Channel::Received& got) {
    const int* value = std::get_if<int>(&got);
    return value ? *value : -1;
}

TEST(BroadcastChannel, EveryReceiverSeesWhatCameAfterItSubscribed) {
    auto sender = Channel::create(4);
    EXPECT_FALSE(sender.send(1));  // nobody listens: dropped
    auto early = sender.subscribe();
    EXPECT_TRUE(sender.send(2));
    auto late = sender.subscribe();
    sender.send(3);
    EXPECT_EQ(value_of(early.try_receive()), 2);
    EXPECT_EQ(value_of(early.try_receive()), 3);
    EXPECT_TRUE(std::holds_alternative<Channel::Empty>(early.try_receive()));
    EXPECT_EQ(value_of(late.try_receive()), 3);
}

TEST(BroadcastChannel, ALaggingReceiverLosesTheOldestAndIsTold) {
    auto sender = Channel::create(3);
    auto receiver = sender.subscribe();
    for (int i = 1; i <= 5; ++i) sender.send(i);
    auto lag = receiver.try_receive();
    ASSERT_TRUE(std::holds_alternative<Channel::Lagged>(lag));
    EXPECT_EQ(std::get<Channel::Lagged>(lag).missed, 2u);
    EXPECT_EQ(value_of(receiver.try_receive()), 3);
    EXPECT_EQ(value_of(receiver.try_receive()), 4);
    EXPECT_EQ(value_of(receiver.try_receive()), 5);
}

TEST(BroadcastChannel, ClosesWhenTheLastSenderGoesAfterItsValuesAreRead) {
    std::optional<Channel::Sender> sender(Channel::create(4));
    auto receiver = sender->subscribe();
    std::optional<Channel::Sender> second(*sender);
    sender->send(7);
    sender.reset();
    EXPECT_EQ(value_of(receiver.try_receive()), 7);
    EXPECT_TRUE(std::holds_alternative<Channel::Empty>(receiver.try_receive()));  // the second still holds it
    std::thread([&] {
        std::this_thread::sleep_for(20ms);
        second.reset();
    }).join();
    EXPECT_TRUE(std::holds_alternative<Channel::Closed>(
        receiver.receive_until(std::chrono::steady_clock::now() + 5s)));
}

TEST(BroadcastChannel, ACloseWakesAWaitingReceiver) {
    auto sender = Channel::create(4);
    auto receiver = sender.subscribe();
    std::thread closer([&] {
        std::this_thread::sleep_for(30ms);
        sender.close();
    });
    // A wait that ran to its deadline answers otherwise: Closed is the close waking it.
    auto got = receiver.receive_until(std::chrono::steady_clock::now() + 1h);
    closer.join();
    EXPECT_TRUE(std::holds_alternative<Channel::Closed>(got));
    EXPECT_FALSE(sender.send(1));
}

}  // namespace
