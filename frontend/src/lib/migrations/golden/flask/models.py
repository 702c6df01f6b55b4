from flask_sqlalchemy import SQLAlchemy
from sqlalchemy import Column, Integer, BigInteger, SmallInteger, String, Text, Boolean, Float, Numeric, Date, Time, DateTime, LargeBinary, JSON, ForeignKey
from sqlalchemy.orm import relationship
import sqlalchemy as sa

db = SQLAlchemy()

class OrderItems(db.Model):
    __tablename__ = 'order_items'

    id = Column(Integer, primary_key=True, autoincrement=True, nullable=False)
    order_id = Column(BigInteger, nullable=False)
    price = Column(Numeric(10, 2), nullable=False, default='0')
    note = Column(String(100), nullable=True)
    status = Column(String(255), nullable=False, default='Active')
    created_at = Column(DateTime, nullable=False, server_default=sa.func.now())

class AuditLog(db.Model):
    __tablename__ = 'audit_log'

    message = Column(Text, nullable=True)
    logged_on = Column(DateTime, nullable=False)

class Pairs(db.Model):
    __tablename__ = 'pairs'

    a = Column(Integer, primary_key=True, nullable=False)
    b = Column(String(40), primary_key=True, nullable=False)

