// TForm_Item_Properties: the properties dialog of an item ("Note Options") and
// of a tree ("Tree Options"): icon, row colour (items only) and title, with
// buttons that add the date or the time to the title or clear it.
//
// The dialog works on an exchange record. Apply refuses an empty title and
// otherwise stores the trimmed title, the icon (icon 0 when none is chosen)
// and the colour; Close, Escape and the window's close button set the
// exchange's image index to -1, which tells the caller nothing was applied.
// Enter applies from every control of the dialog.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QString>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bp {

// A colour combo box: the common colours, the colour it was given when that
// is none of them, and "Custom..." which opens the colour dialog.
class TColorPicker : public QComboBox {
  Q_OBJECT

 public:
  explicit TColorPicker(QWidget* parent = nullptr);
  // 0x00BBGGRR, as items store it.
  std::int32_t Color() const;
  void SetColor(std::int32_t bgr);

 private:
  void Chosen(int index);
  int IndexOf(std::int32_t bgr) const;

  int last_ = 0;
};

enum class TPropertiesMode { kNote = 1, kTree = 2 };

struct TItemExchange {
  std::int32_t ImageIndex = 0;
  std::int32_t Color = 0xFFFFFF;  // 0x00BBGGRR
  QString Title;
};

inline constexpr const char* kEmptyTitleMessage = "You must insert Title!";

class TForm_Item_Properties : public QDialog {
  Q_OBJECT

 public:
  TForm_Item_Properties(int mode, const TItemExchange& exchange, QWidget* parent = nullptr);

  const TItemExchange& Exchange() const { return exchange_; }

  // Shows the dialog modally over `parent`; returns the exchange afterwards
  // (ImageIndex -1 when not applied).
  static TItemExchange Run(QWidget* parent, TPropertiesMode mode, const TItemExchange& exchange);

  // The controls, for tests.
  QComboBox* IconBox() const { return comboBoxImg_; }
  TColorPicker* ColorBox() const { return colorPickerBack_; }
  QLineEdit* TitleEdit() const { return edTitle_; }
  QLabel* CaptionLabel() const { return labelCaption_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ApplyClicked();
  void CloseClicked();
  void GenName(int tag);

  TItemExchange exchange_;
  QLabel* labelCaption_ = nullptr;
  QComboBox* comboBoxImg_ = nullptr;
  QLabel* labelColor_ = nullptr;
  TColorPicker* colorPickerBack_ = nullptr;
  QLineEdit* edTitle_ = nullptr;
  QPushButton* btApply_ = nullptr;
  QPushButton* btClose_ = nullptr;
};

}  // namespace bp
