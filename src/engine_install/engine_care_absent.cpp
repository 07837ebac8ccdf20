// The engine's care where the program keeps no engine of its own (Windows,
// for now): the user's yt-dlp.exe is the engine, nothing is fetched and no
// failure offers an engine. The program never offers updates there, so none
// of this runs; it stands for the real care in JobControl's links.
#include "engine_install/engine_care.h"

namespace engine_install {

EngineCare::EngineCare(const Releases &, const QString &, std::function<EngineChoice()>, QObject *parent)
    : QObject(parent)
{}

EngineCare::~EngineCare() = default;

const QString &EngineCare::folder() const
{
    static const QString none;
    return none;
}

bool EngineCare::update_running() const
{
    return false;
}

bool EngineCare::update_followed() const
{
    return false;
}

void EngineCare::start_update(bool) {}

void EngineCare::look_if_due() {}

EngineRemedy EngineCare::remedy(const engine::Remedies &, bool) const
{
    return {};
}

void EngineCare::job_succeeded(bool, bool) {}

QString EngineCare::return_to_previous(QString *)
{
    return QStringLiteral("ce programme n'a pas de moteur à lui sur ce système.");
}

void EngineCare::stop() {}

void EngineCare::check() {}

void EngineCare::on_checked(const QString &) {}

} // namespace engine_install
