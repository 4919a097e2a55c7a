#include "engine/kiv_player_sfcondiviso.h"

#include <atomic>
#include <string>

#include <sys/stat.h>

#include "engine/kiv_player_fluidlib.h"

namespace kiv {

struct TSoundFontCondiviso::TCopia {
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Owner = nullptr;  // never plays; owns Font
    fluid_sfont_t* Font = nullptr;
    std::string Chiave;              // the file it was read from, as it stood
    int Prestiti = 0;                // stand-ins alive
    // What the stand-in's methods call; read-only while lent (they run on
    // whatever thread drives the borrower, the audio thread included).
    decltype(&::fluid_sfont_get_name) GetName = nullptr;
    decltype(&::fluid_sfont_get_preset) GetPreset = nullptr;
    decltype(&::fluid_sfont_iteration_start) IterStart = nullptr;
    decltype(&::fluid_sfont_iteration_next) IterNext = nullptr;
    decltype(&::delete_fluid_sfont) DeleteSfont = nullptr;
};

namespace {

using TCopia = TSoundFontCondiviso::TCopia;

// Set before the first stand-in exists; the same value ever after.
std::atomic<decltype(&::fluid_sfont_get_data)> GGetData{nullptr};

template <class F> F Simbolo(const char* Name) { return reinterpret_cast<F>(SimboloFluid(Name)); }

// The file as it stands on disk (a file replaced by another has a new
// inode, one written over has a new size or time); empty when it cannot be
// examined.
std::string ChiaveFile(const std::string& Path)
{
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0) return {};
    return Path + '|' + std::to_string(St.st_dev) + '|' + std::to_string(St.st_ino) + '|' +
           std::to_string(St.st_size) + '|' + std::to_string(St.st_mtim.tv_sec) + '.' +
           std::to_string(St.st_mtim.tv_nsec);
}

TCopia* DiSostituto(fluid_sfont_t* S)
{
    return static_cast<TCopia*>(GGetData.load(std::memory_order_acquire)(S));
}

const char* NomeSostituto(fluid_sfont_t* S)
{
    TCopia* C = DiSostituto(S);
    return C->GetName(C->Font);
}

fluid_preset_t* PresetSostituto(fluid_sfont_t* S, int Bank, int Program)
{
    TCopia* C = DiSostituto(S);
    return C->GetPreset(C->Font, Bank, Program);
}

void InizioSostituto(fluid_sfont_t* S)
{
    TCopia* C = DiSostituto(S);
    C->IterStart(C->Font);
}

fluid_preset_t* ProssimoSostituto(fluid_sfont_t* S)
{
    TCopia* C = DiSostituto(S);
    return C->IterNext(C->Font);
}

// Called by delete_fluid_synth of the borrower, after it stopped its voices
// and let go of its presets: the copy is free for the next one.
int LiberaSostituto(fluid_sfont_t* S)
{
    TCopia* C = DiSostituto(S);
    C->DeleteSfont(S);
    --C->Prestiti;
    return 0;
}

bool CaricaDiretto(fluid_synth_t* Synth, const std::string& Path)
{
    return Fluid.fluid_synth_sfload(Synth, Path.c_str(), 1) >= 0;
}

} // namespace

TSoundFontCondiviso::TSoundFontCondiviso() = default;

TSoundFontCondiviso::~TSoundFontCondiviso()
{
    // A stand-in still alive points at the copy: leave it rather than free
    // what a synthesizer reads (the engine deletes its synthesizers first).
    if (InPrestito())
        (void)Copia_.release();
    else
        Libera();
}

bool TSoundFontCondiviso::HaCopia() const { return Copia_ != nullptr; }

bool TSoundFontCondiviso::InPrestito() const { return Copia_ && Copia_->Prestiti > 0; }

void TSoundFontCondiviso::Libera()
{
    if (!Copia_ || Copia_->Prestiti > 0) return;
    if (Copia_->Owner) Fluid.delete_fluid_synth(Copia_->Owner);
    if (Copia_->Settings) Fluid.delete_fluid_settings(Copia_->Settings);
    Copia_.reset();
}

bool TSoundFontCondiviso::Carica(fluid_synth_t* Synth, const std::string& Path)
{
    auto NewSfont = Simbolo<decltype(&::new_fluid_sfont)>("new_fluid_sfont");
    auto SetData = Simbolo<decltype(&::fluid_sfont_set_data)>("fluid_sfont_set_data");
    auto GetData = Simbolo<decltype(&::fluid_sfont_get_data)>("fluid_sfont_get_data");
    auto AddSfont = Simbolo<decltype(&::fluid_synth_add_sfont)>("fluid_synth_add_sfont");
    auto ById = Simbolo<decltype(&::fluid_synth_get_sfont_by_id)>("fluid_synth_get_sfont_by_id");
    auto NewSettings = Simbolo<decltype(&::new_fluid_settings)>("new_fluid_settings");
    auto NewSynth = Simbolo<decltype(&::new_fluid_synth)>("new_fluid_synth");
    TCopia Api;
    Api.GetName = Simbolo<decltype(Api.GetName)>("fluid_sfont_get_name");
    Api.GetPreset = Simbolo<decltype(Api.GetPreset)>("fluid_sfont_get_preset");
    Api.IterStart = Simbolo<decltype(Api.IterStart)>("fluid_sfont_iteration_start");
    Api.IterNext = Simbolo<decltype(Api.IterNext)>("fluid_sfont_iteration_next");
    Api.DeleteSfont = Simbolo<decltype(Api.DeleteSfont)>("delete_fluid_sfont");
    const bool Prestabile = NewSfont && SetData && GetData && AddSfont && ById && NewSettings && NewSynth &&
                            Api.GetName && Api.GetPreset && Api.IterStart && Api.IterNext && Api.DeleteSfont;
    const std::string Chiave = Prestabile ? ChiaveFile(Path) : std::string();
    if (Chiave.empty() || InPrestito()) return CaricaDiretto(Synth, Path);

    if (Copia_ && Copia_->Chiave != Chiave) Libera();
    if (!Copia_) {
        auto C = std::make_unique<TCopia>(Api);
        C->Chiave = Chiave;
        C->Settings = NewSettings();
        C->Owner = C->Settings ? NewSynth(C->Settings) : nullptr;
        const int Id = C->Owner ? Fluid.fluid_synth_sfload(C->Owner, Path.c_str(), 1) : -1;
        C->Font = Id >= 0 ? ById(C->Owner, Id) : nullptr;
        Copia_ = std::move(C);
        if (!Copia_->Font) {
            Libera();
            return false;
        }
    }

    GGetData.store(GetData, std::memory_order_release);
    fluid_sfont_t* Sostituto =
        NewSfont(&NomeSostituto, &PresetSostituto, &InizioSostituto, &ProssimoSostituto, &LiberaSostituto);
    if (!Sostituto) return CaricaDiretto(Synth, Path);
    SetData(Sostituto, Copia_.get());
    // Adding resets every channel to its default program, as the load does.
    if (AddSfont(Synth, Sostituto) < 0) {
        Copia_->DeleteSfont(Sostituto);
        return CaricaDiretto(Synth, Path);
    }
    ++Copia_->Prestiti;
    return true;
}

} // namespace kiv
