// Forward declarations of every host interface, so the family headers can refer to each other.
// host/ holds declarations only: pure-virtual structs on IUnknown and their IIDs.
#pragma once

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/variant.h"

// Application family (host/IQZW.h)
struct IQZW_Application;
struct IQZW_Plugin;
struct IQZW_FormatConverter;
struct IQZW_ExportConverter;
struct IQZW_OperationsCreator;
struct IQZW_ThreadSafeCallback;
struct IQZW_MainView;
struct IQZW_DocView;
struct IQZW_FileSource;
struct IDispatch;
struct IOperation;

// Auxiliary family (host/IAUX.h)
struct IAUX_Library;
struct IAUX_Cab;
struct IAUX_CabNode;
struct IAUX_IntSet;
struct IAUX_Math;
struct IAUX_MessageLog;
struct IMemBlock;
struct IProgressMon;
struct ICancelSignal;

// File system (host/IAFS.h)
struct IAFS_Library;
struct IAFS_FileSystem;
struct IAFS_File;
struct IStream; // platform/stream.h

// Structure library (host/IQZS.h)
struct IQZS_Library;
struct IQZS_Document;
struct IQZS_Object;
struct IQZS_FilterList;
struct IQZS_StreamDecoder;
struct IQZS_StreamWriter;

// Core PDF library, document level (host/IQZK.h)
struct IQZK_Library;
struct IQZK_Document;
struct IQZK_Pages;
struct IQZK_Page;
struct IQZK_Annotation;
struct IQZK_DocFileInfo;
struct IQZK_DocumentProps;
struct IQZK_SecurityHandler;
struct IQZK_AcroForm;
struct IQZK_DocLock;
struct IQZK_OCContext;
struct IQZK_FormXObject;
struct IQZK_Image;
struct IQZK_ColorManagement;
struct IQZK_ColorProfile;

// Core PDF library, content model (host/IQZK_Content.h)
struct IQZK_Content;
struct IQZK_ElementList;
struct IQZK_Element;
struct IQZK_GraphicsState;
struct IQZK_SoftMask;
struct IQZK_DrawState;
struct IQZK_ColorState;
struct IQZK_Color;
struct IQZK_ColorSpace;
struct IQZK_TextState;
struct IQZK_Font;
struct IQZK_Pattern;
struct IQZK_CIVisibilityCallback;
struct IQZK_AnnotsVisibilityCallback;
struct IQZK_FontEnumCallback;

// Image library (host/IQZJ.h)
struct IQZJ_Library;

// UI framework (host/IUIX.h)
struct IUIX_Library;
struct IUIX_Obj;
struct IUIX_ObjImpl;
struct IUIX_Dialog;
struct IUIX_ComboBox;
struct IUIX_ItemList;
struct IUIX_ListCallbacks;
struct IUIX_TreeList;
struct IUIX_TreeItem;
struct IUIX_Icon;
struct IUIX_ObjLink;
struct IUIX_Event;
struct IUIX_ClientArea;
