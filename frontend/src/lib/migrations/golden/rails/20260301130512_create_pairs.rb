class CreatePairs < ActiveRecord::Migration[7.0]
  def change
    create_table :pairs, primary_key: [:a, :b] do |t|
      t.integer :a, null: false
      t.string :b, limit: 40, null: false
    end
    add_index :pairs, [:a, :b], unique: true, name: 'pairs_ab'
  end
end
