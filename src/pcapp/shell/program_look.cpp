/*
 * Gives the application one dark look from two separate sources: a palette set on the whole
 * application together with the Fusion style, and a style sheet string for menus. The sheet spells
 * out its own colours, so a colour changed in the palette does not reach it, nor the other way
 * round.
 */
#include "pcapp/shell/program_look.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

// The gradients run from top to bottom, since only y changes between their two points. An item
// that is both disabled and selected matches two equally specific rules and the later one wins, so
// the order of the item rules matters.
const char kMenuStyleSheet[] =
    "QMenu { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #303030, stop: 1 #202020);"
    " border: 1px solid #353535; margin: 0px; }"
    "QMenu::item { color: #909090; background: transparent; }"
    "QMenu::item:disabled { color: #555555; background: transparent; }"
    "QMenu::item:selected { color: #E0E0E0; background: #454545; }"
    "QMenu::separator { height: 2px;"
    " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #101010, stop: 1 #505050);"
    " margin-left: 1px; margin-right: 1px; }";

QPalette ProgramPalette() {
  // The views' own colours: the window, panels and fields; body, edit and
  // button texts; the one accent; the menus' dimmed text when disabled.
  const QColor window("#1B1B1B");
  const QColor panel("#333333");
  const QColor field("#1F1F1F");
  const QColor fieldAlternate("#252525");
  const QColor button("#3A3A3A");
  const QColor body("#B1B1B1");
  const QColor edit("#D0D0D0");
  const QColor buttonText("#ECECEC");
  const QColor heading("#F6F6F6");
  const QColor hint("#919191");
  const QColor accent("#4CACFF");
  const QColor accentLight("#7CC2FF");
  const QColor selectedText("#000000");
  const QColor disabled("#555555");

  QPalette palette;
  // The window role takes the panel grey #333333; the darker #1B1B1B named window serves only as
  // the Dark shade below.
  palette.setColor(QPalette::Window, panel);
  palette.setColor(QPalette::WindowText, body);
  palette.setColor(QPalette::Base, field);
  palette.setColor(QPalette::AlternateBase, fieldAlternate);
  palette.setColor(QPalette::ToolTipBase, panel);
  palette.setColor(QPalette::ToolTipText, body);
  palette.setColor(QPalette::PlaceholderText, hint);
  palette.setColor(QPalette::Text, edit);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, buttonText);
  palette.setColor(QPalette::BrightText, heading);
  palette.setColor(QPalette::Light, QColor("#4B4B4B"));
  palette.setColor(QPalette::Midlight, QColor("#404040"));
  palette.setColor(QPalette::Mid, QColor("#292929"));
  palette.setColor(QPalette::Dark, window);
  palette.setColor(QPalette::Shadow, QColor("#0F0F0F"));
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, selectedText);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::LinkVisited, accentLight);
  // The calls above name no colour group and so set the active, inactive and disabled groups
  // alike. The disabled colours must therefore come after them: WindowText is first #B1B1B1 in all
  // three groups, then #555555 in the disabled one alone.
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText, QPalette::PlaceholderText}) {
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor("#454545"));
  palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
  // Disabled fields and buttons take the panel's own grey in place of #1F1F1F and #3A3A3A, so they
  // blend into the window around them.
  palette.setColor(QPalette::Disabled, QPalette::Base, panel);
  palette.setColor(QPalette::Disabled, QPalette::Button, panel);
  return palette;
}

void ApplyProgramLook(QApplication& application) {
  // When Qt offers no Fusion style the current style stays and only the palette changes. The
  // application takes ownership of the style, so it is not deleted here.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) application.setStyle(fusion);
  application.setPalette(ProgramPalette());
}
