// A module variable that needs code before main runs.
volatile int switch_setting = 1;

struct Setting {
    Setting() : value(switch_setting) {}
    int value;
};
Setting setting;
