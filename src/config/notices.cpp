// The start-up lines that say what the loader passed over or replaced.
//
// A line of a file is named by its number only: its text may hold the API
// key. A value is shown between quotes, so that a blank around it shows.
#include <fmt/format.h>

#include "config/config.hpp"

namespace norvex {

namespace {

// A value outside the listed enumerators falls through to the generic text at the end.
std::string stop_reason(DotenvStop stop) {
    switch (stop) {
    case DotenvStop::NotUtf8: return "texte qui n'est pas en UTF-8";
    case DotenvStop::KeyOrEquals: return "clé invalide ou « = » manquant";
    case DotenvStop::TextAfterBlank: return "texte après un blanc dans une valeur sans guillemets (mettez-la entre guillemets)";
    case DotenvStop::BadEscape: return "barre oblique inverse devant un caractère qu'elle n'échappe pas";
    case DotenvStop::UnclosedQuote: return "guillemet jamais fermé";
    case DotenvStop::UnclosedBrace: return "« ${ » sans « } » sur la ligne";
    case DotenvStop::TooMuchInTotal:
        // Integer division, so a limit that is no whole number of MiB shows rounded down.
        return fmt::format("les clés et valeurs du fichier dépassent {} Mio au total", kMaxFileTotal / (1024 * 1024));
    }
    return "ligne illisible";
}

// Only Unreadable carries a number, the system error code from the fault.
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

constexpr std::string_view kHidden =
    " (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel caractère la "
    "précède sur sa ligne)";

// `="value"`, or a word in its place when the value may hold the text of
// another line.
std::string shown_value(const ConfigNotice& n) {
    // kHidden opens with a space, so the key is followed either by ="value" or by that
    // explanation.
    if (n.value_hidden) return std::string(kHidden);
    return fmt::format("=\"{}\"", n.value);
}

// "la clé \"MCF_MOCK\"" for a setting's name, else "sa clé": any other key
// may be the cloud key.
std::string key_words(const ConfigNotice& n) {
    return n.key.empty() ? std::string("sa clé") : fmt::format("la clé \"{}\"", n.key);
}

// "1 autre ligne …" / "3 autres lignes …".
std::string others(std::size_t count, std::string_view one, std::string_view many) {
    // Only a count of exactly 1 takes the singular; 0 takes the plural.
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

// Each kind reads its own fields: file-line kinds use file and line, setting kinds key with the
// shown value.
std::string describe(const ConfigNotice& n) {
    using Kind = ConfigNotice::Kind;
    switch (n.kind) {
    case Kind::FileUnreadable:
        // No setting of the file is applied, whatever the fault's kind.
        return fmt::format("Fichier {} illisible ({}) : aucun de ses réglages n'est appliqué", n.file,
                           read_fault_text(n.fault));
    case Kind::FileNotUtf8:
        return fmt::format("Fichier {} ignoré en entier : la ligne {} n'est pas en UTF-8", n.file, n.line);
    case Kind::FileUtf16:
        return fmt::format("Fichier {} ignoré en entier : il est en UTF-16 ; enregistrez-le en UTF-8", n.file);
    case Kind::MisnamedFile:
        return fmt::format("Fichier {} introuvable, mais {} existe : renommez ce fichier en .env", n.file, n.other);
    case Kind::ReadingStopped:
        // Unlike the single-line kinds, this one ends the reading: every later line of the file is
        // ignored as well.
        return fmt::format("Fichier {}, ligne {} : {} ; cette ligne et toutes les suivantes sont ignorées", n.file,
                           n.line, stop_reason(n.stop));
    case Kind::LineTooLong:
        return fmt::format("Fichier {}, ligne {} ignorée : valeur trop longue pour l'environnement", n.file, n.line);
    case Kind::LineWithNul:
        return fmt::format("Fichier {}, ligne {} ignorée : caractère NUL dans la clé ou la valeur", n.file, n.line);
    case Kind::LineWithoutKey:
        return fmt::format("Fichier {}, ligne {} ignorée : pas de « = », ou pas de clé avant lui (CLÉ=valeur attendu)",
                           n.file, n.line);
    case Kind::ExportBeforeKey:
        // The key is named so the reader sees which variable the line failed to set.
        return fmt::format("Fichier {}, ligne {} ignorée : « export » n'est pas lu dans ce fichier, la ligne ne règle "
                           "pas \"{}\" ; retirez « export »",
                           n.file, n.line, n.key);
    case Kind::RepeatedKey:
        // The later line is the one named; earlier is where the value that wins stands.
        return fmt::format("Fichier {}, ligne {} ignorée : {} est déjà donnée ligne {}, qui l'emporte", n.file, n.line,
                           key_words(n), n.earlier);
    case Kind::LoneCarriageReturn:
        return fmt::format("Fichier {}, ligne {} : retour chariot (CR) sans saut de ligne, le texte qui le suit reste "
                           "sur cette ligne ; enregistrez le fichier avec des fins de ligne CRLF ou LF",
                           n.file, n.line);
    case Kind::LineInUtf16:
        return fmt::format("Fichier {}, ligne {} ignorée : elle est en UTF-16, comme l'ajoute « >> » dans Windows "
                           "PowerShell 5.1 ; ajoutez une ligne avec Add-Content, ou depuis le panneau de configuration",
                           n.file, n.line);
    case Kind::MultiLineValue:
        // The span runs from line to last_line, and the first line is named again as where a quote
        // may have been left open.
        return fmt::format("Fichier {}, lignes {} à {} : une seule valeur entre guillemets, pour {} ; aucun réglage du "
                           "pilote ne tient sur plusieurs lignes (guillemet non fermé sur la ligne {} ?)",
                           n.file, n.line, n.last_line, key_words(n), n.line);
    case Kind::LookalikeKey:
        // An empty key gets the prefix wording; any other key is printed as the setting name the
        // line's key contains.
        if (n.key.empty())
            return fmt::format("Fichier {}, ligne {} : sa clé commence comme un réglage du pilote (DEVICE_, DRIVER_ ou "
                               "MCF_) mais n'en nomme aucun ; la ligne ne règle aucun réglage",
                               n.file, n.line);
        return fmt::format("Fichier {}, ligne {} : sa clé contient \"{}\" sans être exactement ce nom (casse, texte "
                           "ou caractère invisible en plus) ; la ligne ne règle pas {}",
                           n.file, n.line, n.key, n.key);
    case Kind::MoreLines:
        return fmt::format("Fichier {} : {} (seules les {} premières lignes sont nommées)", n.file,
                           others(n.count, "autre ligne signalée", "autres lignes signalées"), kNamedPerFile);
    case Kind::NumberNotRead:
        return fmt::format("{}{} n'est pas un nombre décimal valide : valeur par défaut {} utilisée", n.key,
                           shown_value(n), n.taken);
    case Kind::MockNotRead:
        // As in config_from, any value other than those four leaves the mock off.
        return fmt::format("MCF_MOCK{} non reconnu (1, true, 0 ou false attendu) : simulation désactivée, "
                           "le MCF réel sera utilisé",
                           shown_value(n));
    case Kind::ModeNotRead:
        return fmt::format("DRIVER_MODE{} non reconnu (local ou cloud attendu) : mode local utilisé", shown_value(n));
    case Kind::CorsEntryDropped:
        return fmt::format("DRIVER_CORS_ORIGINS : l'origine n° {} de la liste contient un caractère de contrôle et "
                           "est ignorée",
                           n.position);
    case Kind::MoreCorsEntries:
        // Pairs with config_from's count of flagged entries beyond kNamedPerFile.
        return fmt::format("DRIVER_CORS_ORIGINS : {} (seules les {} premières sont nommées)",
                           others(n.count, "autre origine ignorée pour la même raison",
                                  "autres origines ignorées pour la même raison"),
                           kNamedPerFile);
    case Kind::UsbIdNotHex:
        // The value shown, unless hidden, is the one read, before upper-casing.
        return fmt::format("{}{} n'est pas un identifiant hexadécimal jusqu'à FFFF : aucun port ne sera "
                           "trouvé par cet identifiant",
                           n.key, shown_value(n));
    case Kind::ValueNotUsed:
        // Always kHidden rather than shown_value, as this notice is only raised for hidden values;
        // an empty taken gets the "(vide)" wording.
        return fmt::format("{}{} n'est pas utilisé : aucun port, identifiant, adresse ou URL ne contient un tel "
                           "caractère ; {}",
                           n.key, kHidden,
                           n.taken.empty() ? std::string("valeur par défaut (vide) utilisée")
                                           : fmt::format("valeur par défaut {} utilisée", n.taken));
    case Kind::MarkedFirstKey:
        if (n.key.empty())
            return fmt::format("Fichier {}, ligne 1 ignorée : une marque d'ordre des octets (BOM) précède sa clé ; "
                               "enregistrez le fichier en UTF-8 sans BOM",
                               n.file);
        return fmt::format("Fichier {}, ligne 1 ignorée : une marque d'ordre des octets (BOM) précède la clé \"{}\" "
                           "; enregistrez le fichier en UTF-8 sans BOM",
                           n.file, n.key);
    }
    // Reached only for a kind value outside the enumerators above.
    return "Réglage ignoré";
}

}  // namespace norvex
