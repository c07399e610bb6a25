#pragma once

class QWidget;
class WindowModel;

// Makes `window` show what `model` says of it: its title and represented file, its edited mark
// (the project's dirty flag), and reports the window's frame back to the model for the session
// and the project. Applies the current values at once.
void presentWindowModel(QWidget& window, WindowModel& model);
