#include "core/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvanta {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UserFolders, FollowXdgVariablesAndFallBackToHome) {
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(*roaming_data_dir(), "/home/u/.config/jp.corvanta.widget");
        EXPECT_EQ(*local_data_dir(), "/home/u/.local/share/jp.corvanta.widget");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/x/cfg"), data("XDG_DATA_HOME", "/x/data");
        EXPECT_EQ(*roaming_data_dir(), "/x/cfg/jp.corvanta.widget");
        EXPECT_EQ(*local_data_dir(), "/x/data/jp.corvanta.widget");
    }
    {
        // A relative value is invalid by the base-directory rules and is ignored.
        ScopedEnv config("XDG_CONFIG_HOME", "cfg"), data("XDG_DATA_HOME", "");
        EXPECT_EQ(*roaming_data_dir(), "/home/u/.config/jp.corvanta.widget");
        EXPECT_EQ(*local_data_dir(), "/home/u/.local/share/jp.corvanta.widget");
    }
}

}  // namespace
}  // namespace corvanta
