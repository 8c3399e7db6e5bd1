// Member identifiers of ITabrix. Shared by the IDL (widl runs the C preprocessor) and the C++
// code, so the type library and the name table of the object can never disagree.
#pragma once

#define DISPID_TABRIX_ISTABRIX (-999)
#define DISPID_TABRIX_LENGTH (-998)
#define DISPID_TABRIX_COUNT (-997)
#define DISPID_TABRIX_ITEM 0
#define DISPID_TABRIX_NEWENUM (-4)
#define DISPID_TABRIX_ADD (-996)
#define DISPID_TABRIX_REMOVE (-995)
#define DISPID_TABRIX_NEW (-6)
#define DISPID_TABRIX_CLONE (-994)
#define DISPID_TABRIX_COPY (-993)
#define DISPID_TABRIX_DATACENTER (-992)
