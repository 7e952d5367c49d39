#pragma once

// A test suite that shares one stand-in: started before the suite's first test with the
// arguments `Suite::standInArguments()` gives, stopped after its last. Tests reach it as `s_sim`.

#include <QStringList>

#include <gtest/gtest.h>

template<typename Suite, typename StandIn>
class SuiteWithStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_sim = new StandIn;
        if (!s_sim->start(Suite::standInArguments()))
            FAIL() << s_sim->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_sim;
        s_sim = nullptr;
    }

    static inline StandIn *s_sim = nullptr;
};
