// Readers of the SBIS service's JSON-RPC answers. Each takes the answer body
// as ANSI code page text (the transport converts the service's UTF-8) and
// fills what it can read into the records given; none reports success or
// failure: whether a call failed is the transport's decision.
#pragma once

#include <string>
#include <vector>

#include "platform/SecureMemory.h"
#include "sbis/SbisRecords.h"

class CSbisDesialization {
public:
    CSbisDesialization() = default;
    virtual ~CSbisDesialization() = default;

    // result.ВнешнийИнтерфейс.Версия and ДатаВремяЗапроса.
    void ReadVersionInfo(const esapi::SecureStringA& body, CSbisVersionInfo& info);
    // error and error.data; the error is cleared first.
    void ReadError(const esapi::SecureStringA& body, CSbisError& error);
    // result.Сертификат; the list is emptied first.
    void ReadCertificates(const esapi::SecureStringA& body, std::vector<CSbisCertificate>& list);
    // result.Документ appended to the list; result.Навигация into navigation.
    void ReadDocumentList(const esapi::SecureStringA& body, std::vector<CSbisDocument>& list,
                          CSbisNavigation& navigation);
    // result into the document (not cleared first).
    void ReadDocument(const esapi::SecureStringA& body, CSbisDocument& document);
};
