// The start-up lines that say what the loader passed over or replaced.
//
// A line of a file is named by its number only: its text may hold the API
// key. A value is shown between quotes, so that a blank around it shows.
#include <fmt/format.h>

#include "config/config.hpp"

namespace norvex {

namespace {

std::string_view stop_reason(DotenvStop stop) {
    switch (stop) {
    case DotenvStop::NotUtf8: return "texte qui n'est pas en UTF-8";
    case DotenvStop::KeyOrEquals: return "clé invalide ou « = » manquant";
    case DotenvStop::TextAfterBlank: return "texte après un blanc dans une valeur sans guillemets (mettez-la entre guillemets)";
    case DotenvStop::BadEscape: return "barre oblique inverse devant un caractère qu'elle n'échappe pas";
    case DotenvStop::UnclosedQuote: return "guillemet jamais fermé";
    case DotenvStop::UnclosedBrace: return "« ${ » sans « } » sur la ligne";
    }
    return "ligne illisible";
}

std::string read_fault_text(const files::ReadFault& fault) {
    using Kind = files::ReadFault::Kind;
    switch (fault.kind) {
    case Kind::Missing: return "introuvable";
    case Kind::NotAFile: return "ce n'est pas un fichier";
    case Kind::Unreadable: return fmt::format("lecture impossible, erreur système {}", fault.code);
    case Kind::TooLarge: return "trop volumineux";
    }
    return "illisible";
}

}  // namespace

std::string describe(const ConfigNotice& n) {
    using Kind = ConfigNotice::Kind;
    switch (n.kind) {
    case Kind::FileUnreadable:
        return fmt::format("Fichier {} illisible ({}) : aucun de ses réglages n'est appliqué", n.file,
                           read_fault_text(n.fault));
    case Kind::FileNotUtf8:
        return fmt::format("Fichier {} ignoré en entier : la ligne {} n'est pas en UTF-8", n.file, n.line);
    case Kind::ReadingStopped:
        return fmt::format("Fichier {}, ligne {} : {} ; cette ligne et toutes les suivantes sont ignorées", n.file,
                           n.line, stop_reason(n.stop));
    case Kind::LineTooLong:
        return fmt::format("Fichier {}, ligne {} ignorée : valeur trop longue pour l'environnement", n.file, n.line);
    case Kind::LineWithNul:
        return fmt::format("Fichier {}, ligne {} ignorée : caractère NUL dans la clé ou la valeur", n.file, n.line);
    case Kind::NumberNotRead:
        return fmt::format("{}=\"{}\" n'est pas un nombre décimal valide : valeur par défaut {} utilisée", n.key,
                           n.value, n.taken);
    case Kind::MockNotRead:
        return fmt::format("MCF_MOCK=\"{}\" non reconnu (1, true, 0 ou false attendu) : simulation désactivée, "
                           "le MCF réel sera utilisé",
                           n.value);
    case Kind::ModeNotRead:
        return fmt::format("DRIVER_MODE=\"{}\" non reconnu (local ou cloud attendu) : mode local utilisé", n.value);
    case Kind::CorsEntryDropped:
        return fmt::format("DRIVER_CORS_ORIGINS : l'origine \"{}\" contient un caractère de contrôle et est ignorée",
                           n.value);
    case Kind::UsbIdNotHex:
        return fmt::format("{}=\"{}\" n'est pas un identifiant hexadécimal jusqu'à FFFF : aucun port ne sera "
                           "trouvé par cet identifiant",
                           n.key, n.value);
    case Kind::MarkedFirstKey:
        return fmt::format("Fichier {}, ligne 1 ignorée : une marque d'ordre des octets (BOM) précède la clé \"{}\" "
                           "; enregistrez le fichier en UTF-8 sans BOM",
                           n.file, n.key);
    }
    return "Réglage ignoré";
}

}  // namespace norvex
