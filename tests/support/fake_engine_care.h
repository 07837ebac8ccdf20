#pragma once

#include "engine_install/engine_care.h"

#include <QString>

// The engine's care as JobControl sees it, told by the test: an update that
// runs until finish() ends it, the daily look due or not, a way back or
// none. Nothing is fetched: the rules of what runs, beside it, are tested
// on any system.
class FakeEngineCare : public engine_install::EngineCare
{
    Q_OBJECT

public:
    using EngineCare::EngineCare;

    bool look_due = false; // the daily look starts at the next look_if_due()
    QString previous; // the release to go back to; empty: none
    int looks = 0; // the daily looks started

    bool checking() const override { return false; }
    bool update_running() const override { return m_running; }
    bool update_followed() const override { return m_running && m_followed; }
    // As the real care: the daily look, running, becomes the update asked for.
    void start_update(bool) override
    {
        m_running = true;
        m_followed = true;
    }
    void look_if_due() override
    {
        if (!look_due || m_running)
            return;
        look_due = false;
        ++looks;
        m_running = true;
        m_followed = false;
    }
    engine_install::EngineRemedy remedy(const engine::Remedies &, bool) const override { return {}; }
    void job_succeeded(bool, bool) override {}
    QString return_to_previous(QString *version) override
    {
        if (previous.isEmpty())
            return QStringLiteral("aucune version précédente n'est gardée.");
        *version = previous;
        emit engine_changed();
        return {};
    }
    void stop() override { m_running = false; }

    // The update ends so.
    void finish(bool success, const QString &message = QString())
    {
        m_running = false;
        emit update_finished({success, message});
    }

private:
    bool m_running = false;
    bool m_followed = false;
};
