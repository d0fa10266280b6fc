#pragma once

// The communication log window. Created hidden; it lives for the whole run.

#include "app/Form.h"

class TViewCom : public TForm
{
    Q_OBJECT

public:
    TViewCom();
};

extern TViewCom *ViewCom;
