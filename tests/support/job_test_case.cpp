/*
 * Sets up the home and server before the suite's own hook, and resets folder and counts before
 * each test's hook.
 */
#include "job_test_case.h"

#include "recorded_page.h"
#include "test_environment.h"

#include <QDir>

void JobTestCase::initTestCase()
{
    m_downloads = use_temporary_home();
    if (m_pages_kind == Pages::Recorded)
        recorded::install_extractor();
    m_server = std::make_unique<FixtureServer>();
    set_up_suite();
}

void JobTestCase::init()
{
    QDir(m_downloads).removeRecursively();
    m_server->reset_counts();
    set_up_test();
}
