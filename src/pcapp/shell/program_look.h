#pragma once

// The look of the program's widgets: the menus, the context menu, the
// message boxes and the file dialogs are drawn by Qt's Fusion style in the
// greys, text colours and accent of the views, so that nothing the system
// would draw light flashes against the dark views.

class QApplication;
class QPalette;

// The menus' sheet: the menu bar's menus and the context menu share it.
extern const char kMenuStyleSheet[];

// The views' colours as a widget palette: dark panels and fields, light grey
// text, the accent for selections and links, dimmed text when disabled.
QPalette ProgramPalette();

// Fusion with ProgramPalette for every widget of the application.
void ApplyProgramLook(QApplication& application);
