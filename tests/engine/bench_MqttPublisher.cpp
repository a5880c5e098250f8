// Events per second through the MQTT publisher to a local mosquitto: Count
// ring events go to the publisher at once, and the time runs until the last
// one has reached a subscriber. Prints its figures; no test.
//
//   build/bin/bench_MqttPublisher [COUNT]

#include "MqttBroker.h"
#include "MqttPublisher.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100'000;
    mqtttest::TBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "mosquitto does not start\n");
        return 1;
    }
    TMqttSettings settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = broker.Port;
    settings.ClientId = QStringLiteral("vigilon-bench");
    settings.Discovery = false;
    TMqttPublisher::TTiming timing;
    // Every event of the run waits rather than being dropped.
    timing.QueueLimit = count + 1;
    TMqttPublisher publisher(settings, timing);
    publisher.Start();
    QElapsedTimer wait;
    wait.start();
    while (!publisher.Reachable() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    mqtttest::TSubscriber subscriber;
    subscriber.Start(broker.Port, QString(), QStringLiteral("vigilon/event"));
    // The subscription stands once a first event comes through.
    TCallEvent probe;
    probe.Kind = TCallEvent::Ring;
    probe.Row.Line = 1;
    probe.Row.Start = QDateTime::currentDateTime();
    probe.Row.RemoteNumber = QStringLiteral("0301234567");
    while (subscriber.On("vigilon/event").isEmpty() && wait.elapsed() < 20000) {
        publisher.PublishEvent(probe);
        subscriber.Process.waitForReadyRead(100);
    }
    const qsizetype before = subscriber.On("vigilon/event").size();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        probe.Row.RemoteNumber = QString::number(i);
        publisher.PublishEvent(probe);
    }
    const qint64 posted = timer.elapsed();
    if (!subscriber.WaitFor("vigilon/event", before + count, 300000)) {
        std::fprintf(stderr, "only %lld of %d events arrived\n",
                     static_cast<long long>(subscriber.On("vigilon/event").size() - before), count);
        return 1;
    }
    const qint64 total = timer.elapsed();
    std::printf("%d events (state and event messages, QoS 1): handed to the publisher in "
                "%lld ms, the last at the subscriber after %lld ms: %.0f events/s; "
                "dropped %llu\n",
                count, static_cast<long long>(posted), static_cast<long long>(total),
                count * 1000.0 / double(std::max<qint64>(total, 1)),
                static_cast<unsigned long long>(publisher.Dropped()));
    publisher.Stop();
    return 0;
}
