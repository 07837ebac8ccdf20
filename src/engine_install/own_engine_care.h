#pragma once

#include "engine_install/engine_care.h"
#include "engine_install/engine_folder.h"
#include "platform/thread_end.h"

#include <QString>

#include <atomic>
#include <functional>

namespace engine_install {

class EngineUpdater;

// The care of the program's own engine (Linux): its release fetched,
// checked and put in place in `folder`, the engine a job would run checked
// on a thread of its own.
class OwnEngineCare : public EngineCare
{
    Q_OBJECT

public:
    // `choose`, when given, names the engine a job would run: it is checked
    // at once, and again whenever the engine changes.
    OwnEngineCare(const Releases &releases, const QString &folder, std::function<EngineChoice()> choose = {},
                  QObject *parent = nullptr);
    // Ends the check and the update, each waited for.
    ~OwnEngineCare() override;

    const QString &folder() const;
    bool checking() const override { return m_check != nullptr; }
    bool update_running() const override;
    bool update_followed() const override;
    void start_update(bool nightly) override;
    void look_if_due() override;
    EngineRemedy remedy(const engine::Remedies &remedies, bool program_release) const override;
    void job_succeeded(bool youtube, bool program_release) override;
    QString return_to_previous(QString *version) override;
    void stop() override;

private:
    void check();
    void on_checked(const QString &line, bool no_engine);

    EngineUpdater *m_updates = nullptr;
    std::function<EngineChoice()> m_choose;
    platform::OwnedThread m_check;
    std::atomic<bool> m_check_stop{false};
    bool m_check_again = false;
};

} // namespace engine_install
