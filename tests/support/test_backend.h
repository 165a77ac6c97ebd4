#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace fqtest {

// A real fennaquist-backend on a free loopback port with a temporary data folder, for one test.
// The binary comes from the FENNAQUIST_BACKEND_BIN environment variable (set by fq_add_test NEEDS_BACKEND).
class TestBackend final {
public:
    struct Options {
        bool demo = true;      // load the demo data into the fresh store
        QStringList extraArgs; // appended to "serve --http 127.0.0.1:0 --dir <tmp>"
        QStringList extraEnv;  // "NAME=value" entries added to the server's environment
        // With demo: the past days booked with sales. Tests start from the bare demo data unless
        // they ask for days; the server's own default is 3.
        int demoDays = 0;
    };

    TestBackend();
    explicit TestBackend(Options options);
    ~TestBackend(); // SIGTERM, then wait; kills after a grace period
    Q_DISABLE_COPY_MOVE(TestBackend)

    // Starts the server and waits (at most 60 s) until it has printed its bound address.
    bool start();
    void stop();
    bool isRunning() const;

    QString url() const { return m_url; } // "http://127.0.0.1:PORT"
    QString dataDir() const;
    QString errorString() const { return m_error; }
    QByteArray output() const; // what the server printed so far (stdout + stderr)

    // "fennaquist-backend users create EMAIL PASSWORD ROLE --dir <dataDir>"; works while running.
    bool createUser(const QString& email, const QString& password, const QString& role);

    static QString binary();

private:
    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_url;
    QString m_error;
    QByteArray m_output;
};

// Demo accounts of the demo data file (role → login).
struct DemoLogin {
    const char* email;
    const char* password;
};
inline constexpr DemoLogin kDemoAdmin{"admin@fennaquist.example", "demo-admin-2026"};
inline constexpr DemoLogin kDemoService{"service@fennaquist.example", "demo-service-2026"};
inline constexpr DemoLogin kDemoCashier{"kasse@fennaquist.example", "demo-kasse-2026"};

} // namespace fqtest
